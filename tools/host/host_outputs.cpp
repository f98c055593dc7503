// The outputs: the AVI file and the snapshots finished, checked and moved to their final names.
#include "host_run_parts.h"

namespace host {
namespace run {

void HostRun::WriteOutputs(AviWriter* avi, Recorder* recorder) {
    std::vector<std::unique_ptr<PendingFile>> pngs;
    for (Recorder::Snapshot& s : recorder->Snapshots()) {
        const LONG index = s.index < 0 ? recorder->LastIndex() : s.index;
        if (!s.taken && (!m_promiseExact || (m_options.acceptPartial && !m_partialNote.empty()))) {
            Warn(L"no snapshot of frame " + std::to_wstring(index + 1) + L": the input ended after " +
                 std::to_wstring(m_framesWritten) + L" frames");
            continue;
        }
        if (!s.taken) {
            m_outcome.Fail(ExitFailed, L"frame " + std::to_wstring(index + 1) + L" never arrived (the video has " +
                                           std::to_wstring(m_framesWritten) + L" frames): no snapshot of it");
            return;
        }
        // "last" may be a frame also asked for by number.
        bool duplicate = false;
        for (const auto& p : pngs) duplicate |= p->FinalPath() == SnapshotPath(m_options.output, index + 1);
        if (duplicate) continue;
        const std::wstring path = SnapshotPath(m_options.output, index + 1);
        if (!m_options.overwrite && Exists(path)) {
            m_outcome.Fail(ExitUsage, path + L" exists; use -y (--overwrite) to replace it");
            return;
        }
        pngs.push_back(std::make_unique<PendingFile>(path));
        if (const DWORD failure = pngs.back()->Create()) {
            m_outcome.Fail(IsDiskFull(failure) ? ExitDiskFull : ExitFailed, CreateFailureText(path, failure));
            return;
        }
        pngs.back()->Close();
        std::wstring error;
        const HRESULT written = WritePng(*pngs.back(), m_format, s.pixels.data(), &error);
        if (FAILED(written)) {
            // The imaging services do not always pass the system's error on: a volume left
            // with less room than one more frame is taken as the reason.
            ULARGE_INTEGER room = {};
            const std::wstring folder = FullPath(path).substr(0, FullPath(path).find_last_of(L"\\/") + 1);
            const bool noRoom = GetDiskFreeSpaceExW(folder.c_str(), &room, nullptr, nullptr) &&
                                room.QuadPart < m_format.FrameBytes() + (64u << 10);
            if ((HRESULT_FACILITY(written) == FACILITY_WIN32 && IsDiskFull(HRESULT_CODE(written))) || noRoom)
                m_outcome.Fail(ExitDiskFull, L"cannot write the snapshot " + path + L": the disk is full");
            else
                m_outcome.Fail(ExitFailed, error);
            return;
        }
    }
    std::wstring error;
    if (FAILED(avi->Finish(m_options.overwrite, &error))) {
        m_outcome.Fail(error.find(L"the disk is full") != std::wstring::npos ? ExitDiskFull
                       : error.find(L"exists") != std::wstring::npos || error.find(L"appeared") != std::wstring::npos
                           ? ExitUsage
                           : ExitFailed,
                       error);
        return;
    }
    m_written.push_back(m_options.output);
    for (const auto& png : pngs) {
        const DWORD failure = png->Commit(m_options.overwrite);
        if (failure) {
            m_outcome.Fail(ExitFailed, L"cannot move " + png->TempPath() + L" to " + png->FinalPath() + L": " +
                                           ErrorText(HRESULT_FROM_WIN32(failure)));
            return;
        }
        m_written.push_back(png->FinalPath());
    }
}

}  // namespace run
}  // namespace host
