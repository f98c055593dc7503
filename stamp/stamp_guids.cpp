// Defines the stamp filter's class and interface identifiers, once for the module.
#include <initguid.h>
#include "stamp_settings.h"
