// The outputs: checked before anything is written, the AVI writer opened (to a file, or to the
// standard output with -o -), and at the end the snapshots and the AVI file finished, checked
// and moved to their final names. Every file is written under a temporary name first
// (PendingFile), so a failure leaves no output behind.
#include "host_steps.h"

#include "host_helpers.h"
#include "png_writer.h"

namespace host {
namespace run {
namespace {

Failure ExistsFailure(const std::wstring& path) {
    return {ExitUsage, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), path + L" exists; use -y (--overwrite) to replace it"};
}

// The imaging services do not always pass the system's error on: a volume left with less
// room than one more frame is taken as the reason.
bool NoRoomFor(const std::wstring& path, const FrameFormat& format) {
    ULARGE_INTEGER room = {};
    const std::wstring full = FullPath(path);
    const std::wstring folder = full.substr(0, full.find_last_of(L"\\/") + 1);
    return GetDiskFreeSpaceExW(folder.c_str(), &room, nullptr, nullptr) &&
           room.QuadPart < format.ImageSize() + (64u << 10);
}

Expected<std::unique_ptr<PendingFile>> WriteSnapshot(const std::wstring& path, const FrameFormat& format,
                                                     const Snapshot& snapshot) {
    auto png = std::make_unique<PendingFile>(path);
    KF_RETURN_IF_FAILURE(png->Create());
    png->Close();
    const Status written = WritePng(*png, format, snapshot.pixels.data());
    if (written.Ok()) return png;
    const HRESULT hr = written.Error().hr;
    if (IsDiskFullResult(hr) || NoRoomFor(path, format))
        return Failure{ExitDiskFull, hr, L"cannot write the snapshot " + path + L": the disk is full"};
    return written.Error();
}

// The middle and the last of the frames written, read back from the output.
Status ReadBackSnapshots(const Video& video, Streamed& streamed, VideoOutput& output) {
    const LONG written = streamed.framesWritten;
    for (Snapshot& s : streamed.snapshots) {
        if (!s.fromOutput || written <= 0) continue;
        s.index = s.index == kMiddleFrame ? (written - 1) / 2 : written - 1;
        s.pixels.resize(video.format.ImageSize());
        KF_RETURN_IF_FAILURE(output.ReadFrame(s.index, s.pixels.data()));
        s.taken = true;
    }
    return {};
}

// The snapshots that were taken, encoded under their temporary names.
Expected<std::vector<std::unique_ptr<PendingFile>>> WriteSnapshots(const HostOptions& options, const Video& video,
                                                                   bool partial, Streamed& streamed) {
    std::vector<std::unique_ptr<PendingFile>> pngs;
    for (const Snapshot& s : streamed.snapshots) {
        const LONG index = s.index < 0 ? streamed.lastIndex : s.index;
        if (!s.taken && (!video.length.exact || partial)) {
            Warn(options, L"no snapshot of frame " + std::to_wstring(index + 1) + L": the input ended after " +
                              std::to_wstring(streamed.framesWritten) + L" frames");
            continue;
        }
        if (!s.taken)
            return Failure{ExitFailed, E_FAIL,
                           L"frame " + std::to_wstring(index + 1) + L" never arrived (the video has " +
                               std::to_wstring(streamed.framesWritten) + L" frames): no snapshot of it"};
        const std::wstring path = SnapshotPathFor(options, index + 1);
        // "last" may be a frame also asked for by number.
        bool duplicate = false;
        for (const auto& p : pngs) duplicate |= p->FinalPath() == path;
        if (duplicate) continue;
        if (!options.overwrite && Exists(path)) return ExistsFailure(path);
        Expected<std::unique_ptr<PendingFile>> png = WriteSnapshot(path, video.format, s);
        KF_RETURN_IF_FAILURE(png);
        pngs.push_back(std::move(*png));
    }
    return pngs;
}

// Whether two names reach one file: through a symbolic or hard link, or the same name spelt
// two ways. False when either cannot be opened (a missing output is no file at all).
bool SameFile(const std::wstring& a, const std::wstring& b) {
    auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info) {
        const kf::UniqueFile file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return file && GetFileInformationByHandle(file.Get(), info);
    };
    BY_HANDLE_FILE_INFORMATION x, y;
    return identity(a, &x) && identity(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

const wchar_t kStandardOutput[] = L"the standard output";

// The standard output as a place for the AVI stream: a pipe or a file, never a terminal (the
// bytes would only garble it), and written through its handle, so no text mode of a C
// runtime can change a byte.
Expected<HANDLE> StandardOutputForStream() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return Failure{ExitUsage, E_HANDLE, L"-o -: there is no standard output to write to"};
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode))
        return Failure{ExitUsage, E_INVALIDARG,
                       L"-o -: the standard output is a terminal; send it into a program "
                       L"(kfhost ... -o - | ffmpeg -i - out.mp4)"};
    return out;
}

}  // namespace

Status CheckOutputs(const HostOptions& options) {
    if (IsStream(options)) {
        KF_RETURN_IF_FAILURE(StandardOutputForStream());
        return {};
    }
    const std::wstring& output = options.output;
    if (!options.input.empty() &&
        (_wcsicmp(FullPath(options.input).c_str(), FullPath(output).c_str()) == 0 || SameFile(options.input, output)))
        return Failure{ExitUsage, E_INVALIDARG, L"the output " + output + L" would overwrite the input"};
    if (IsFolder(output)) return Failure{ExitUsage, E_INVALIDARG, L"the output " + output + L" is a folder"};
    const int removed = RemoveStalePartials(output);
    if (removed > 0)
        Warn(options, L"removed " + std::to_wstring(removed) + L" unfinished file" + (removed > 1 ? L"s" : L"") +
                          L" left by a run that was stopped");
    if (!options.overwrite && Exists(output)) return ExistsFailure(output);
    return {};
}

Expected<std::unique_ptr<VideoOutput>> OpenOutput(const HostOptions& options, const Video& video,
                                                  const AudioFormat& audio) {
    std::unique_ptr<AviWriter> output;
    if (IsStream(options)) {
        const Expected<HANDLE> out = StandardOutputForStream();
        KF_RETURN_IF_FAILURE(out);
        output = AviWriter::ToStream(*out, kStandardOutput);
    } else {
        output = std::make_unique<AviWriter>(options.output);
    }
    KF_RETURN_IF_FAILURE(output->Open(video.format, video.OutputRate(), audio.Kept() ? &audio.Wave() : nullptr));
    return std::unique_ptr<VideoOutput>(std::move(output));
}

Expected<std::vector<std::wstring>> CommitOutputs(const HostOptions& options, const Video& video, bool partial,
                                                  Streamed& streamed, VideoOutput& output) {
    KF_RETURN_IF_FAILURE(ReadBackSnapshots(video, streamed, output));
    Expected<std::vector<std::unique_ptr<PendingFile>>> pngs = WriteSnapshots(options, video, partial, streamed);
    KF_RETURN_IF_FAILURE(pngs);
    KF_RETURN_IF_FAILURE(output.Finish(options.overwrite));
    std::vector<std::wstring> written{IsStream(options) ? kStandardOutput : options.output};
    for (const auto& png : *pngs) {
        KF_RETURN_IF_FAILURE(png->Commit(options.overwrite));
        written.push_back(png->FinalPath());
    }
    return written;
}

}  // namespace run
}  // namespace host
