// The module's image entry routine and its class object exports. The image entry point is
// DllEntryPoint itself; it hands every notification to the C runtime's own DLL start-up (which
// initialises the static runtime, TLS and pseudo-relocations) before the module's load work,
// and after its unload work. That start-up calls DllEntryPoint and DllMain back as its hooks;
// the nested call does nothing.
#include "module_entry.h"
#include "class_factory.h"
#include "factory.h"

extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE hInstance, DWORD reason, LPVOID reserved);

// The runtime's start-up calls DllMain; all of the module's own work is in DllEntryPoint.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

namespace {
// Set while the runtime's start-up runs. Entry notifications are serialised by the loader, so
// a plain flag is enough.
bool g_inRuntimeStartup = false;

BOOL RunRuntimeStartup(HINSTANCE hInstance, DWORD reason, LPVOID reserved) {
    g_inRuntimeStartup = true;
    const BOOL ok = DllMainCRTStartup(hInstance, reason, reserved);
    g_inRuntimeStartup = false;
    return ok;
}

void RunInitRoutines(BOOL loading) {
    for (int i = 0; i < g_cTemplates; ++i) {
        if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(loading, g_Templates[i].m_ClsID);
    }
}
}  // namespace

extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, DWORD reason, LPVOID reserved) {
    if (g_inRuntimeStartup) return TRUE;
    switch (reason) {
        case DLL_PROCESS_ATTACH: {
            // Nothing of ours may run before the runtime is up; a runtime that cannot start
            // leaves the module unusable, so the load fails.
            if (!RunRuntimeStartup(hInstance, reason, reserved)) return FALSE;
            DisableThreadLibraryCalls(hInstance);
            OSVERSIONINFOA version = {};
            version.dwOSVersionInfoSize = sizeof(version);
            if (GetVersionExA(&version)) g_amPlatform = version.dwPlatformId;
            g_hInst = hInstance;
            RunInitRoutines(TRUE);
            return TRUE;
        }
        case DLL_PROCESS_DETACH:
            RunInitRoutines(FALSE);
            RunRuntimeStartup(hInstance, reason, reserved);
            return TRUE;
        default: RunRuntimeStartup(hInstance, reason, reserved); return TRUE;
    }
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return kf::GetClassObjectFromTable(g_Templates, g_cTemplates, rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return kf::CanUnloadModule(); }
