// The module tables the tests expect, and the loading and registry helpers.
#include <initguid.h>
#include "module_support.h"
#include "flip_settings.h"
#include "kfmft.h"
#include "probe_guids.h"
#include "stamp_settings.h"

const std::vector<ModuleInfo>& BuiltModules() {
    static const std::vector<ModuleInfo> modules = {
        {L"probe_module.ax",
         {{&CLSID_ProbeFilter, L"Probe Filter", true}, {&CLSID_ProbeObject, L"Probe Object", false}},
         false,
         false},
        {L"korvane.ax",
         {{&CLSID_StampFilter, L"Korvane", true}, {&CLSID_StampProperties, L"Korvane Property Page", false}},
         false,
         false},
        {L"flip.ax", {{&CLSID_FlipFilter, L"Flipping Filter", true}}, true, false},
        {L"kfmft.dll",
         {{&CLSID_StampTransform, L"Korvane Stamp Transform", false},
          {&CLSID_FlipTransform, L"Flipping Transform", false}},
         false,
         true},
    };
    return modules;
}

std::vector<const CLSID*> AllModuleClasses() {
    return {&CLSID_ProbeFilter, &CLSID_ProbeObject,    &CLSID_StampFilter,  &CLSID_StampProperties,
            &CLSID_FlipFilter,  &CLSID_StampTransform, &CLSID_FlipTransform};
}

// Compares the identifiers by value, not by address, so a CLSID defined elsewhere matches as well.
bool ServesClass(const ModuleInfo& module, REFCLSID clsid) {
    for (const ModuleRow& row : module.rows) {
        if (IsEqualCLSID(*row.clsid, clsid)) return true;
    }
    return false;
}

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

std::wstring GuidText(REFGUID guid) {
    // A GUID in braces has 38 characters and the terminating null makes 39; StringFromGUID2 writes
    // no text into a shorter buffer.
    wchar_t text[39] = {};
    StringFromGUID2(guid, text, 39);
    return text;
}

std::wstring ClassKey(REFCLSID clsid) { return L"CLSID\\" + GuidText(clsid); }

namespace {
// MFTRegister names its keys by the GUID without braces.
std::wstring BareGuidText(REFGUID guid) { return GuidText(guid).substr(1, 36); }
// MFT_CATEGORY_VIDEO_EFFECT {12e17c21-532c-4a6e-8a1c-40825a736397}
const GUID kVideoEffects = {0x12e17c21, 0x532c, 0x4a6e, {0x8a, 0x1c, 0x40, 0x82, 0x5a, 0x73, 0x63, 0x97}};
}  // namespace

// Like ClassKey, both keys are relative to HKEY_CLASSES_ROOT, so they can be passed straight to
// ReadClassesString and ClassesKeyExists.
std::wstring TransformKey(REFCLSID clsid) { return L"MediaFoundation\\Transforms\\" + BareGuidText(clsid); }
std::wstring VideoEffectKey(REFCLSID clsid) {
    return L"MediaFoundation\\Transforms\\Categories\\" + BareGuidText(kVideoEffects) + L"\\" + BareGuidText(clsid);
}

bool ReadClassesString(const std::wstring& key, const wchar_t* value, std::wstring& out) {
    wchar_t data[4096] = {};
    DWORD bytes = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_ANY, &type, data, &bytes) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return false;
    }
    out = data;
    return true;
}

bool ClassesKeyExists(const std::wstring& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(handle);
    return true;
}

// The fixed part is a pointer into out.block, so the block must not be resized afterwards, and a
// copied VersionResource would still point into the block it was copied from. On failure the block
// may already have been replaced, so neither member should be used.
bool ReadVersionResource(const std::wstring& path, VersionResource& out) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return false;
    out.block.assign(size, 0);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, out.block.data())) return false;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(out.block.data(), L"\\", &value, &length) || length != sizeof(VS_FIXEDFILEINFO)) return false;
    out.fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    return true;
}

// The key "ActiveMovie" is looked up as \StringFileInfo\040904E4\ActiveMovie, where 04E4 is 1252
// in hexadecimal. A value that is present but empty comes back as empty text, which the tests tell
// apart from "<missing>".
std::wstring VersionResource::String(const wchar_t* key) const {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904E4\\") + key;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(const_cast<BYTE*>(block.data()), path.c_str(), &value, &length) || !value) return L"<missing>";
    return static_cast<const wchar_t*>(value);
}

LoadedModule::LoadedModule(const std::wstring& path) : m_module(LoadLibraryW(path.c_str())) {}
LoadedModule::~LoadedModule() {
    if (m_module) FreeLibrary(m_module);
}

FARPROC LoadedModule::Export(const char* name) const { return m_module ? GetProcAddress(m_module, name) : nullptr; }

// The exports are reached through typed pointers; a missing one reports E_NOTIMPL so that a
// test fails on its result instead of crashing.
HRESULT LoadedModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const {
    using Fn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(Export("DllGetClassObject")));
    return fn ? fn(clsid, riid, ppv) : E_NOTIMPL;
}

namespace {
HRESULT CallNoArgs(FARPROC proc) {
    using Fn = HRESULT(STDAPICALLTYPE*)();
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
    return fn ? fn() : E_NOTIMPL;
}
}  // namespace

HRESULT LoadedModule::CanUnloadNow() const { return CallNoArgs(Export("DllCanUnloadNow")); }
HRESULT LoadedModule::Register() const { return CallNoArgs(Export("DllRegisterServer")); }
HRESULT LoadedModule::Unregister() const { return CallNoArgs(Export("DllUnregisterServer")); }
