// The flip filter's class and interface identifiers, defined once for the whole module.
#include <initguid.h>
#include "flip_settings.h"
