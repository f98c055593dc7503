// Temporary-then-rename output files and their leftovers.
#include "pending_file.h"

#include <cstdio>
#include <cwchar>

namespace host {
namespace {

// Gives an output a temporary name that identifies its run, moves it into place when done, and
// clears what killed runs left behind. RunTag builds the tail of the name from the process id and
// start time and ParseTag takes it apart again, so the two must change together. A PendingFile
// goes from Create through writing to Commit. RemoveStalePartials works apart from that object: it
// goes by names in the folder and asks RunIsAlive about the run behind each one.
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
    // The separator stays on the result so that a file name can be appended directly:
    // "D:\v\out.avi" gives "D:\v\", "C:out.avi" gives "C:", and a bare "out.avi" gives "", the
    // current folder.
    if (slash == std::wstring::npos) return path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) : L"";
    return path.substr(0, slash + 1);
}

// The run a temporary name belongs to; false for a name that is not one of ours.
bool ParseTag(const std::wstring& name, unsigned long* pid, unsigned long long* start) {
    // Searched from the end, since the final name in front may contain the tag text itself. A tag
    // at position 0 has no final name before it and is refused.
    const size_t tag = name.rfind(kTag);
    const size_t suffixLength = sizeof(kSuffix) / sizeof(wchar_t) - 1;
    if (tag == std::wstring::npos || tag == 0 || name.size() < suffixLength ||
        name.compare(name.size() - suffixLength, suffixLength, kSuffix) != 0)
        return false;
    const std::wstring middle = name.substr(tag + sizeof(kTag) / sizeof(wchar_t) - 1,
                                            name.size() - suffixLength - tag - (sizeof(kTag) / sizeof(wchar_t) - 1));
    const size_t dash = middle.find(L'-');
    // In "1234-01DB5F0C2A3B4C5D" the dash is at 4 and 21 - 4 - 1 = 16, the width to which RunTag
    // pads the start time.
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
    const kf::UniqueProcess process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;  // someone else's: leave it
    DWORD code = 0;
    // A process object can outlast its process while someone holds a handle to it, so opening it
    // proves nothing; the exit code does. The start time rules out a newer process that was given
    // the same id.
    return GetExitCodeProcess(process.Get(), &code) && code == STILL_ACTIVE && ProcessStart(process.Get()) == start;
}

}  // namespace

// m_temp is built from m_final, not from the moved-from parameter, so m_final must stay declared
// first.
PendingFile::PendingFile(std::wstring finalPath) : m_final(std::move(finalPath)), m_temp(m_final + RunTag()) {}

PendingFile::~PendingFile() {
    Close();
    // Without m_created, a Create that failed because the name was taken would end in deleting a
    // file this object did not make.
    if (m_created && !m_committed) DeleteFileW(m_temp.c_str());
}

Status PendingFile::Create() {
    m_handle.Reset(CreateFileW(m_temp.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_handle) return CreateFailure(m_final, GetLastError());
    m_created = true;
    return {};
}

HRESULT PendingFile::Close() {
    if (!m_handle) return S_OK;
    HRESULT hr = S_OK;
    if (!FlushFileBuffers(m_handle.Get())) hr = kf::LastErrorResult();
    // Detach gives up ownership first, so the handle is not closed twice. A flush error is kept
    // over a later close error.
    if (!CloseHandle(m_handle.Detach()) && SUCCEEDED(hr)) hr = kf::LastErrorResult();
    return hr;
}

Status PendingFile::Commit(bool replace) {
    // A failed flush or close stops the move, so incomplete data does not reach the final name;
    // m_committed then stays false and the destructor removes the file.
    HRESULT hr = Close();
    if (SUCCEEDED(hr) && !MoveFileExW(m_temp.c_str(), m_final.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
        // Read at once, because building the message strings can change the thread's last error.
        const DWORD failure = GetLastError();
        if (failure == ERROR_FILE_EXISTS || failure == ERROR_ALREADY_EXISTS)
            return Failure{ExitUsage, HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
                           m_final + L" appeared while this run was writing; it is kept (use -y to replace it)"};
        hr = kf::FromWin32(failure);
    }
    KF_RETURN_FAILURE_IF_FAILED(hr, ExitFailed, L"cannot move " + m_temp + L" to " + m_final);
    m_committed = true;
    return {};
}

int RemoveStalePartials(const std::wstring& path) {
    const std::wstring folder = FolderOf(path);
    WIN32_FIND_DATAW data;
    const kf::UniqueFind find(FindFirstFileW((folder + L"*" + kTag + L"*" + kSuffix).c_str(), &data));
    if (!find) return 0;
    int removed = 0;
    do {
        unsigned long pid = 0;
        unsigned long long start = 0;
        // In a do-while loop, continue still runs the FindNextFileW condition, so a skipped entry
        // moves the search on.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !ParseTag(data.cFileName, &pid, &start)) continue;
        // Process ids come round again (under Wine the first process of a session is always
        // the same one): the start time tells this run from an earlier one of the same id.
        if (pid == GetCurrentProcessId() ? start == ProcessStart(GetCurrentProcess()) : RunIsAlive(pid, start))
            continue;
        if (DeleteFileW((folder + data.cFileName).c_str())) ++removed;
    } while (FindNextFileW(find.Get(), &data));
    return removed;
}

}  // namespace host
