// The per-module state recorded by the image entry routine. Kept apart from the entry routine
// itself so that test programs (which have no DLL entry) can link code that reads it; in a
// program g_hInst stays null, which the resource functions take as the program's own image.
#include "factory.h"

HINSTANCE g_hInst = nullptr;
DWORD g_amPlatform = 0;
