// PendingFile: an output written under a temporary name beside its final one and moved into
// place only by Commit, so a failed or interrupted run leaves nothing under the final name and
// never touches a file it did not make. The temporary name is created exclusively and carries
// the run's process id and start time ("out.avi.kfhost-1234-01DB5F0C2A3B4C5D.partial"): no
// user owns such a name, two runs never share one, and RemoveStalePartials can tell the
// leftovers of a killed run from the files of a run still going.
#pragma once
#include <windows.h>
#include <string>

#include "failure.h"
#include "handles.h"

namespace host {

class PendingFile {
public:
    explicit PendingFile(std::wstring finalPath);
    ~PendingFile();  // closes and removes the temporary file unless committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::wstring& FinalPath() const { return m_final; }
    const std::wstring& TempPath() const { return m_temp; }
    // Creates the temporary file (never an existing one) open for reading and writing.
    Status Create();
    HANDLE Handle() const { return m_handle.Get(); }
    // Flushes and closes the handle; the first failure of either.
    HRESULT Close();
    // Moves the closed file to its final name. An existing file there is replaced only when
    // `replace` is set; otherwise nothing moves and the failure (ExitUsage) says the file
    // appeared while the run was writing.
    Status Commit(bool replace);

private:
    std::wstring m_final;
    std::wstring m_temp;
    kf::UniqueFile m_handle;
    bool m_created = false;
    bool m_committed = false;
};

// Removes the temporary files of runs that no longer exist from the folder holding `path`;
// files of a run still going and every other file are left alone. Returns how many it removed.
int RemoveStalePartials(const std::wstring& path);

}  // namespace host
