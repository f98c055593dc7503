// The first look at the input, by the host itself: a missing or unreadable file, a folder, an
// AVI file whose header is damaged or claims sizes no video has, a file cut short, or a
// container the system has no splitter for gets its own message before any system component
// sees the file; and what the container says that the system's splitters do not pass on.
#include "host_steps.h"

#include <algorithm>
#include <cstring>

#include "frame_geometry.h"
#include "handles.h"
#include "host_helpers.h"

namespace host {
namespace run {
namespace {

// Callers pass kf::LastErrorResult() straight after the call that failed, before another system
// call can replace the thread's last error.
Failure Unreadable(const std::wstring& path, HRESULT hr) { return FailureOf(ExitInput, L"cannot read " + path, hr); }

// The first bytes of the file: whether it is there, readable, not empty, and an AVI file.
Expected<bool> LooksLikeAvi(const std::wstring& path) {
    // The attributes come first because CreateFileW, without FILE_FLAG_BACKUP_SEMANTICS, refuses a
    // folder with an access error, which would hide the real reason.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Unreadable(path, kf::LastErrorResult());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Failure{ExitInput, HRESULT_FROM_WIN32(ERROR_DIRECTORY), path + L" is a folder, not a video file"};
    // Sharing for reading only: the open fails while another program holds the file open for
    // writing, so a recording still in progress is reported as unreadable.
    const kf::UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return Unreadable(path, kf::LastErrorResult());
    BYTE header[12] = {};
    DWORD got = 0;
    if (!ReadFile(file.Get(), header, sizeof(header), &got, nullptr)) return Unreadable(path, kf::LastErrorResult());
    if (got == 0) return Failure{ExitInput, E_FAIL, path + L" is empty"};
    // Bytes 4 to 7 hold the RIFF size and are not compared. A file of 1 to 11 bytes is no error
    // here: the answer is false, and ProbeOther looks at it next.
    return got == sizeof(header) && memcmp(header, "RIFF", 4) == 0 && memcmp(header + 8, "AVI ", 4) == 0;
}

// Sizes the header claims, checked against the file and sane limits before any splitter
// trusts them.
Status CheckClaimedSize(const std::wstring& path, const AviInfo& avi) {
    // A negative height marks a picture stored top row first, so its magnitude counts; a negative
    // width has no such meaning and is refused below. Widening before the negation keeps
    // -2147483648 from overflowing.
    const long long width = avi.width, height = avi.height < 0 ? -static_cast<long long>(avi.height) : avi.height;
    const std::wstring damaged = path + L" is a damaged AVI file: its header claims " + std::to_wstring(avi.width) +
                                 L"x" + std::to_wstring(height) + L" pictures";
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return Failure{ExitInput, VFW_E_INVALID_FILE_FORMAT,
                       damaged + L" (the most this host takes is " + std::to_wstring(kMaxSide) + L"x" +
                           std::to_wstring(kMaxSide) + L")"};
    // Only an uncompressed frame has a size that follows from its dimensions; for a compressed one
    // the limit on the sides is all that can be checked.
    if (!avi.Uncompressed()) return {};
    // A bit count of 0 is reckoned as 24.
    const int32_t bits = avi.bitCount ? avi.bitCount : 24;
    const unsigned long long stride = static_cast<uint32_t>(kf::ComputeStride(static_cast<int32_t>(width), bits));
    const unsigned long long frameBytes = stride * static_cast<unsigned long long>(height);
    // At least one whole frame has to fit in the file. With a stride of 1920 bytes and 480 rows a
    // frame takes 921600 bytes, so a file of 900000 bytes is refused.
    if (frameBytes > avi.fileSize)
        return Failure{ExitInput, VFW_E_INVALID_FILE_FORMAT,
                       damaged + L" of " + std::to_wstring(frameBytes) + L" bytes each, more than the whole file (" +
                           std::to_wstring(avi.fileSize) + L" bytes)"};
    return {};
}

Expected<InputInfo> ProbeAvi(const std::wstring& path) {
    Expected<AviInfo> avi = ReadAviInfo(path);
    KF_RETURN_IF_FAILURE(avi);
    if (!avi->hasVideo) return Failure{ExitInput, VFW_E_INVALID_FILE_FORMAT, path + L" has no video stream"};
    KF_RETURN_IF_FAILURE(CheckClaimedSize(path, *avi));
    InputInfo input;
    input.path = path;
    input.isAvi = true;
    input.avi = *avi;
    // Clamped before the cast, since a count above 0x7fffffff would turn negative as a LONG. A
    // count of 0 means the length is unknown: exact stays false, and PlanRange then does not
    // refuse a --start as past the end.
    input.length.frames = static_cast<LONG>(std::min<uint32_t>(avi->PromisedFrames(), 0x7fffffff));
    input.length.exact = input.length.frames > 0;
    // Taken only when both halves are nonzero, because PlanRange divides by the scale when it
    // turns times into frames.
    if (avi->rate && avi->scale) input.rate = ReducedRate(avi->rate, avi->scale);
    input.streams.push_back({StreamInfo::Video, avi->compression});
    for (int i = 0; i < avi->audioStreams; ++i) input.streams.push_back({StreamInfo::Audio, 0});
    input.media.container = Container::Avi;
    // At least 1, as hasVideo has already been confirmed: a 0 here would make ProbeInput refuse
    // even the first stream.
    input.videoStreams = std::max<int>(1, static_cast<int>(avi->videoSizes.size()));
    return input;
}

// An MP4 or Matroska file's headers; any other file's container by its first bytes.
Expected<InputInfo> ProbeOther(const HostOptions& options) {
    const std::wstring& path = options.input;
    InputInfo input;
    input.path = path;
    std::wstring why;
    // The container is read from input.media even when the probe fails, to name the kind of file
    // in the message.
    if (!ProbeMediaFile(path, &input.media, &why))
        return Failure{ExitInput, VFW_E_INVALID_FILE_FORMAT,
                       path + L" is a damaged " + ContainerName(input.media.container) + L" file: " + why};
    const MediaInfo& media = input.media;
    const std::wstring package = MissingDemuxerPackage(media.container);
    if (!package.empty())
        return Failure{ExitNoDecoder, VFW_E_UNSUPPORTED_STREAM,
                       std::wstring(L"the system cannot open ") + ContainerName(media.container) + L" files: " + path +
                           L" (under Wine the system's splitters are GStreamer's, and its " +
                           ContainerName(media.container) + L" demuxer is in " + package +
                           L", which is not installed)"};
    // The cases are tried in order: no index, a last tag or page that is cut, and otherwise a
    // claimed end compared with the file's size. --accept-partial turns the failure into a warning
    // and the probe goes on.
    if (media.CutShort()) {
        const std::wstring what = media.indexMissing
                                      ? path + L" is cut short: its media data has no index after it (no 'moov' box)"
                                  : media.endCut ? path + L" is cut short: its last " +
                                                       (media.container == Container::Flv ? L"tag" : L"page") +
                                                       L" runs past the end of the file"
                                                 : path + L" is cut short: its headers say it holds " +
                                                       std::to_wstring(media.claimedEnd) + L" bytes, the file has " +
                                                       std::to_wstring(media.fileSize);
        if (!options.acceptPartial)
            return Failure{ExitPartialInput, VFW_E_INVALID_FILE_FORMAT,
                           what + L"; nothing was written (--accept-partial writes what there is)"};
        Warn(options, what + L"; written as far as it goes");
    }
    if (media.VideoTracks() > 0) input.videoStreams = media.VideoTracks();
    // Only the chosen track needs a decoder. A number beyond the tracks gives no track here and is
    // left for ProbeInput to refuse.
    if (const TrackInfo* track = media.VideoTrack(options.videoStream)) {
        const std::wstring decoder = MissingDecoderPackage(*track);
        if (!decoder.empty())
            return Failure{ExitNoDecoder, VFW_E_UNSUPPORTED_VIDEO,
                           L"no decoder for " + TrackCodecName(*track) + L" video in this system: " + path +
                               L" (under Wine the system's decoders are GStreamer's, and its " +
                               TrackCodecName(*track) + L" decoder is in " + decoder + L", which is not installed)"};
    }
    if (const TrackInfo* track = input.media.VideoTrack(options.videoStream)) {
        // An exact length has consequences later: PlanRange refuses a --start beyond it,
        // PlanSnapshots a frame number beyond it. A track that gives no count leaves the length as
        // it was.
        if (track->frames > 0) input.length = {static_cast<LONG>(std::min<uint32_t>(track->frames, 0x7fffffff)), true};
    }
    return input;
}

}  // namespace

Expected<InputInfo> ProbeInput(const HostOptions& options) {
    if (IsStreamInput(options)) {
        // Only the header comes before the graph; the frames follow as the graph runs.
        InputInfo input;
        // A pipe cannot be rewound, so the reader that consumed the header stays in the InputInfo,
        // to go on from there with the frames.
        input.stream = std::make_shared<AviStreamReader>(GetStdHandle(STD_INPUT_HANDLE), L"the standard input");
        KF_RETURN_IF_FAILURE(input.stream->ReadHeader());
        input.rate = input.stream->Rate();
        // The length is the user's expectation, hence not exact: with --input-length 100 a
        // snapshot of frame 120 is still planned, and if the frame never comes WriteSnapshots
        // warns instead of failing.
        input.length = {options.inputLength, false};
        input.streams.push_back({StreamInfo::Video, 0});
        return input;
    }
    if (options.input.empty()) {
        InputInfo clip;
        clip.rate = AviRate{30, 1};
        // The clip's length is known for certain: the default 90 frames at 30 per second last 3
        // seconds.
        clip.length = {options.clipFrames, true};
        clip.streams.push_back({StreamInfo::Video, 0});
        return clip;
    }
    const Expected<bool> avi = LooksLikeAvi(options.input);
    KF_RETURN_IF_FAILURE(avi);
    // The dereference matters: a failure has already returned above, while a false answer is a
    // valid result that selects ProbeOther.
    Expected<InputInfo> input = *avi ? ProbeAvi(options.input) : ProbeOther(options);
    KF_RETURN_IF_FAILURE(input);
    // Stream numbers count from 0 here and from 1 for the user: with two streams, --video-stream 3
    // arrives as 2, is refused, and is shown as 3 again.
    if (options.videoStream >= input->videoStreams)
        return Failure{ExitUsage, E_INVALIDARG,
                       L"--video-stream " + std::to_wstring(options.videoStream + 1) + L": " + options.input +
                           L" has " + CountText(input->videoStreams, L"video stream")};
    input->videoStream = options.videoStream;
    return input;
}

}  // namespace run
}  // namespace host
