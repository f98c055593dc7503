// The transforms' class identifiers, defined once for the whole module.
#include <initguid.h>
#include "kfmft.h"
