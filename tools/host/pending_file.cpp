// Temporary-then-rename output files, their leftovers, and error texts for messages.
#include "pending_file.h"

#include <vfwmsgs.h>

#include <cstdio>
#include <cwchar>

namespace host {
namespace {

const wchar_t kTag[] = L".kfhost-";
const wchar_t kSuffix[] = L".partial";

// This process's start time, which with its id names one run.
unsigned long long ProcessStart(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::wstring RunTag() {
    wchar_t tag[64];
    swprintf(tag, 64, L"%ls%lu-%016llX%ls", kTag, static_cast<unsigned long>(GetCurrentProcessId()),
             ProcessStart(GetCurrentProcess()), kSuffix);
    return tag;
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) : L"";
    return path.substr(0, slash + 1);
}

// The run a temporary name belongs to; false for a name that is not one of ours.
bool ParseTag(const std::wstring& name, unsigned long* pid, unsigned long long* start) {
    const size_t tag = name.rfind(kTag);
    const size_t suffixLength = sizeof(kSuffix) / sizeof(wchar_t) - 1;
    if (tag == std::wstring::npos || tag == 0 || name.size() < suffixLength ||
        name.compare(name.size() - suffixLength, suffixLength, kSuffix) != 0)
        return false;
    const std::wstring middle = name.substr(tag + sizeof(kTag) / sizeof(wchar_t) - 1,
                                            name.size() - suffixLength - tag - (sizeof(kTag) / sizeof(wchar_t) - 1));
    const size_t dash = middle.find(L'-');
    if (dash == std::wstring::npos || dash == 0 || middle.size() - dash - 1 != 16) return false;
    for (size_t i = 0; i < middle.size(); ++i)
        if (i != dash && !iswxdigit(middle[i])) return false;
    for (size_t i = 0; i < dash; ++i)
        if (!iswdigit(middle[i])) return false;
    *pid = wcstoul(middle.substr(0, dash).c_str(), nullptr, 10);
    *start = wcstoull(middle.substr(dash + 1).c_str(), nullptr, 16);
    return true;
}

bool RunIsAlive(unsigned long pid, unsigned long long start) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;  // someone else's: leave it
    DWORD code = 0;
    const bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE && ProcessStart(process) == start;
    CloseHandle(process);
    return alive;
}

}  // namespace

PendingFile::PendingFile(std::wstring finalPath) : m_final(std::move(finalPath)), m_temp(m_final + RunTag()) {}

PendingFile::~PendingFile() {
    Close();
    if (m_created && !m_committed) DeleteFileW(m_temp.c_str());
}

DWORD PendingFile::Create() {
    m_handle = CreateFileW(m_temp.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_handle == INVALID_HANDLE_VALUE) return GetLastError();
    m_created = true;
    return 0;
}

DWORD PendingFile::Close() {
    if (m_handle == INVALID_HANDLE_VALUE) return 0;
    DWORD failure = 0;
    if (!FlushFileBuffers(m_handle)) failure = GetLastError();
    if (!CloseHandle(m_handle) && !failure) failure = GetLastError();
    m_handle = INVALID_HANDLE_VALUE;
    return failure;
}

DWORD PendingFile::Commit(bool replace) {
    if (const DWORD failure = Close()) return failure;
    if (!MoveFileExW(m_temp.c_str(), m_final.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
        const DWORD failure = GetLastError();
        return failure == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : failure;
    }
    m_committed = true;
    return 0;
}

int RemoveStalePartials(const std::wstring& path) {
    const std::wstring folder = FolderOf(path);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"*" + kTag + L"*" + kSuffix).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    int removed = 0;
    do {
        unsigned long pid = 0;
        unsigned long long start = 0;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !ParseTag(data.cFileName, &pid, &start)) continue;
        // Process ids come round again (under Wine the first process of a session is always
        // the same one): the start time tells this run from an earlier one of the same id.
        if (pid == GetCurrentProcessId() ? start == ProcessStart(GetCurrentProcess()) : RunIsAlive(pid, start))
            continue;
        if (DeleteFileW((folder + data.cFileName).c_str())) ++removed;
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return removed;
}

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
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return text.empty() ? std::wstring(L"error ") + code : text + L" (" + code + L")";
}

bool IsDiskFull(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == 1295 /* ERROR_DISK_QUOTA_EXCEEDED */; }

std::wstring CreateFailureText(const std::wstring& path, DWORD error) {
    switch (error) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return L"cannot create " + path + L": the folder does not exist or is not writable";
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return L"cannot create " + path + L": the name is not a valid file name here";
    default:
        if (IsDiskFull(error)) return L"cannot create " + path + L": the disk is full";
        return L"cannot create " + path + L": " + ErrorText(HRESULT_FROM_WIN32(error));
    }
}

}  // namespace host
