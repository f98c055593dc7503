// The system's texts for error codes, and the failures the host's files share.
#include "failure.h"

#include <vfwmsgs.h>

#include <cstdio>

namespace host {

// Turns error codes into readable messages and into Failure values that pair them with an exit
// code. ErrorText is the base: it looks in its own table, then in the system's, and puts the
// hexadecimal code in its result either way. FailureOf and CreateFailure put what was being
// attempted in front, and CreateFailure has its own wording for common causes. The disk-full test
// decides when it answers ExitDiskFull.
std::wstring ErrorText(HRESULT hr) {
    // The graph's own codes, which the system's message table does not hold.
    struct Known {
        HRESULT hr;
        const wchar_t* text;
    };
    static const Known kGraphCodes[] = {
        {VFW_E_CANNOT_CONNECT, L"No combination of filters could be found to make the connection"},
        {VFW_E_CANNOT_RENDER, L"No combination of filters could be found to render the stream"},
        {VFW_E_INVALIDMEDIATYPE, L"The media type is not valid"},
        {VFW_E_NO_ACCEPTABLE_TYPES, L"The pins have no media type in common"},
        {VFW_E_TYPE_NOT_ACCEPTED, L"The media type was not accepted"},
        {VFW_E_INVALID_FILE_FORMAT, L"The file format is not valid"},
        {VFW_E_UNKNOWN_FILE_TYPE, L"The file type is not recognised"},
        {VFW_E_UNSUPPORTED_STREAM, L"The file's stream format is not supported"},
    };
    wchar_t code[16];
    swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    for (const Known& k : kGraphCodes)
        if (k.hr == hr) return std::wstring(k.text) + L" (" + code + L")";
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, hence the cast of the pointer's address and the LocalFree
    // below. Inserts are ignored because some messages hold placeholders such as %1, and no
    // arguments are passed for them.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return text.empty() ? std::wstring(L"error ") + code : text + L" (" + code + L")";
}

bool IsDiskFull(DWORD error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == 1295 /* ERROR_DISK_QUOTA_EXCEEDED */;
}

// The facility is tested first, since the low 16 bits are a Win32 error only under that one:
// 0x80070070 has facility 7 and code 112, which is ERROR_DISK_FULL.
bool IsDiskFullResult(HRESULT hr) {
    return HRESULT_FACILITY(hr) == FACILITY_WIN32 && IsDiskFull(static_cast<DWORD>(HRESULT_CODE(hr)));
}

Failure FailureOf(ExitCode exit, const std::wstring& what, HRESULT hr) {
    return {exit, hr, what + L": " + ErrorText(hr)};
}

Failure CreateFailure(const std::wstring& path, DWORD error) {
    const HRESULT hr = kf::FromWin32(error);
    const std::wstring what = L"cannot create " + path + L": ";
    switch (error) {
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT: return {ExitFailed, hr, what + L"the folder does not exist or is not writable"};
        case ERROR_INVALID_NAME:
        case ERROR_FILENAME_EXCED_RANGE: return {ExitFailed, hr, what + L"the name is not a valid file name here"};
        default:
            // Tested here rather than as case labels, so that the list of disk-full codes stays in
            // IsDiskFull alone.
            if (IsDiskFull(error)) return {ExitDiskFull, hr, what + L"the disk is full"};
            return {ExitFailed, hr, what + ErrorText(hr)};
    }
}

}  // namespace host
