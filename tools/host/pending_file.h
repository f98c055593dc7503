// PendingFile: an output written under a temporary name beside its final one and moved into
// place only by Commit, so a failed or interrupted run leaves nothing under the final name.
#pragma once
#include <windows.h>
#include <string>

namespace host {

class PendingFile {
public:
    explicit PendingFile(std::wstring finalPath);
    ~PendingFile();  // removes the temporary file unless committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::wstring& FinalPath() const { return m_final; }
    const std::wstring& TempPath() const { return m_temp; }
    // Replaces whatever is at the final name; the Win32 error code on failure, else 0.
    DWORD Commit();

private:
    std::wstring m_final;
    std::wstring m_temp;
    bool m_committed = false;
};

// The system's text for a Win32 error or an HRESULT, without the trailing line break, and the
// code in hexadecimal: "Access denied. (0x80070005)".
std::wstring ErrorText(HRESULT hr);

}  // namespace host
