// What the module tests know about each built module (its file and factory table rows) and
// small helpers: loading a module by file name from the test program's folder, registry reads.
#pragma once
#include <windows.h>
#include <ostream>
#include <string>
#include <vector>

struct ModuleRow {
    const CLSID* clsid;
    const wchar_t* name;
    bool filter;  // has a filter setup record, so the filter mapper knows it
};

struct ModuleInfo {
    const wchar_t* file;
    std::vector<ModuleRow> rows;
    bool emptyConnectsToPin;  // the pin records' connects-to pin name: empty, else null
    // Its classes are Media Foundation transforms (registered with MFTRegister in the video
    // effects), not DirectShow filters.
    bool transforms;
};

// gtest names a parameter by its file.
inline void PrintTo(const ModuleInfo& module, std::ostream* out) {
    for (const wchar_t* c = module.file; *c; ++c) *out << static_cast<char>(*c < 128 ? *c : '?');
}

// The probe module, korvane.ax, flip.ax and kfmft.dll.
const std::vector<ModuleInfo>& BuiltModules();
// Every class identifier any module serves.
std::vector<const CLSID*> AllModuleClasses();
bool ServesClass(const ModuleInfo& module, REFCLSID clsid);

std::wstring ProgramFolder();
std::wstring GuidText(REFGUID guid);
std::wstring ClassKey(REFCLSID clsid);  // "CLSID\{...}"
// The keys MFTRegister writes for a video effect: its own and its category entry.
std::wstring TransformKey(REFCLSID clsid);
std::wstring VideoEffectKey(REFCLSID clsid);

// A value of a key under HKEY_CLASSES_ROOT as text; false when the key or value is missing.
bool ReadClassesString(const std::wstring& key, const wchar_t* value, std::wstring& out);
bool ClassesKeyExists(const std::wstring& key);

// A module file's version resource: the whole block and its fixed part, read by
// ReadVersionResource (false when the file has none or its fixed part is not whole).
struct VersionResource {
    std::vector<BYTE> block;
    const VS_FIXEDFILEINFO* fixed = nullptr;  // inside block
    // A value of the string table of the one translation (English (US), Windows-1252), or
    // "<missing>".
    std::wstring String(const wchar_t* key) const;
};
bool ReadVersionResource(const std::wstring& path, VersionResource& out);

// One loaded module and its four exports.
class LoadedModule {
public:
    explicit LoadedModule(const std::wstring& path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool Loaded() const { return m_module != nullptr; }
    HMODULE Handle() const { return m_module; }
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const;
    HRESULT CanUnloadNow() const;
    HRESULT Register() const;
    HRESULT Unregister() const;

private:
    FARPROC Export(const char* name) const;
    HMODULE m_module = nullptr;
};

inline std::wstring ModulePath(const ModuleInfo& module) { return ProgramFolder() + module.file; }
