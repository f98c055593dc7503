// A filter module's entry points: the image entry routine and the two exports that serve
// classes from g_Templates. DllRegisterServer and DllUnregisterServer are each module's own
// one-line forwarders to AMovieDllRegisterServer2 (registration.h).
#pragma once
#include <windows.h>

extern "C" {
// The image entry point (linked with -e). Starts and stops the C runtime around the
// module's own load and unload work.
BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, DWORD reason, LPVOID reserved);
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
STDAPI DllCanUnloadNow();
}
