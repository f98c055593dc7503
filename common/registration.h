// Self-registration of a filter module: the COM class entries of every factory table row and
// the filter mapper's registration of every row with a filter setup record.
#pragma once
#include <windows.h>
#include "factory.h"

// Registers (TRUE) or unregisters (FALSE) g_Templates for the module g_hInst.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);

namespace kf {
// The same for any table and module handle; the handle names the file that InprocServer32
// points to.
HRESULT RegisterServerTable(const CFactoryTemplate* rows, int count, HMODULE module, bool registering);
}  // namespace kf
