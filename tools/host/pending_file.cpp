// Temporary-then-rename output files, and error texts for messages.
#include "pending_file.h"

#include <cstdio>

namespace host {

PendingFile::PendingFile(std::wstring finalPath)
    : m_final(std::move(finalPath)), m_temp(m_final + L".partial") {
    DeleteFileW(m_temp.c_str());  // a leftover of an earlier interrupted run
}

PendingFile::~PendingFile() {
    if (!m_committed) DeleteFileW(m_temp.c_str());
}

DWORD PendingFile::Commit() {
    if (!MoveFileExW(m_temp.c_str(), m_final.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
        return GetLastError();
    m_committed = true;
    return 0;
}

std::wstring ErrorText(HRESULT hr) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    wchar_t code[16];
    swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text.empty() ? std::wstring(L"error ") + code : text + L" (" + code + L")";
}

}  // namespace host
