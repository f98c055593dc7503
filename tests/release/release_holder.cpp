// A program that keeps the released modules loaded, as a running player or editor would while
// the installer upgrades or removes them: it creates the stamp filter, the flip filter and the
// flip transform by class identifier (so COM loads korvane.ax, flip.ax and kfmft.dll from the
// registered folder), writes the full path of each loaded module into READY_FILE (one a line;
// the file appears only once all are loaded) and holds them until STOP_FILE exists or
// SECONDS have passed. Exit status 0 when all three were loaded and the stop file was seen.
// Usage: release_holder READY_FILE STOP_FILE [SECONDS]
#include <windows.h>
#include <objbase.h>
#include <initguid.h>  // defines the class identifiers of the headers below
#include <cstdio>
#include <cstdlib>
#include <string>
#include "flip_settings.h"
#include "kfmft.h"
#include "stamp_settings.h"

namespace {

bool AppendModulePath(const wchar_t* file, std::wstring& lines) {
    HMODULE loaded = GetModuleHandleW(file);
    if (!loaded) return false;
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameW(loaded, path, MAX_PATH * 4);
    if (length == 0 || length >= MAX_PATH * 4) return false;
    lines.append(path, length);
    lines += L"\r\n";
    return true;
}

// Writes the text as UTF-8 to a temporary name beside the file, then renames it, so a reader
// never sees a half-written file.
bool WriteWhole(const std::wstring& file, const std::wstring& text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                          nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], bytes, nullptr, nullptr);
    const std::wstring partial = file + L".partial";
    HANDLE out = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(out);
    return ok && written == utf8.size() && MoveFileExW(partial.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: release_holder READY_FILE STOP_FILE [SECONDS]\n");
        return 2;
    }
    const std::wstring ready = argv[1], stop = argv[2];
    const int seconds = argc > 3 ? _wtoi(argv[3]) : 300;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 3;
    const CLSID* classes[] = {&CLSID_StampFilter, &CLSID_FlipFilter, &CLSID_FlipTransform};
    IUnknown* objects[3] = {};
    int status = 0;
    for (int i = 0; i < 3; ++i) {
        const HRESULT hr = CoCreateInstance(*classes[i], nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                            reinterpret_cast<void**>(&objects[i]));
        if (FAILED(hr)) {
            std::fprintf(stderr, "release_holder: class %d: 0x%08lX\n", i, static_cast<unsigned long>(hr));
            status = 4;
        }
    }
    std::wstring lines;
    if (status == 0) {
        for (const wchar_t* file : {L"korvane.ax", L"flip.ax", L"kfmft.dll"}) {
            if (!AppendModulePath(file, lines)) status = 5;
        }
    }
    if (status == 0 && !WriteWhole(ready, lines)) status = 6;
    if (status == 0) {
        status = 7;  // the stop file never came
        for (int waited = 0; waited < seconds * 10; ++waited) {
            if (GetFileAttributesW(stop.c_str()) != INVALID_FILE_ATTRIBUTES) {
                status = 0;
                break;
            }
            Sleep(100);
        }
    }
    for (IUnknown* object : objects) {
        if (object) object->Release();
    }
    CoUninitialize();
    return status;
}
