// Defines the identifiers the host uses from the public headers and the AVI file services,
// as an application that includes them does in exactly one file.
#include <initguid.h>

#include <windows.h>
#include <vfw.h>

#include "flip_settings.h"
#include "stamp_settings.h"
