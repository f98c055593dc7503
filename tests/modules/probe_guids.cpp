// Defines the probe module's class identifiers.
#include <initguid.h>
#include "probe_guids.h"
