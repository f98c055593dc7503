// Planning: the piece of the input to write, in frames, the snapshots to take, and the check
// that none of their outputs is in the way (which would otherwise only show after the work).
#include "host_steps.h"

#include <algorithm>
#include <cmath>

#include "host_helpers.h"

namespace host {
namespace run {
namespace {

struct Range {
    Piece piece;
    LONG expected = 0;
};

// The piece in slots of the output: frames, or on a fine tick, ticks.
Expected<Range> PlanRange(const HostOptions& options, const Video& video) {
    const AviRate& rate = video.OutputRate();
    const REFERENCE_TIME frameTime = rate.rate ? static_cast<REFERENCE_TIME>(10000000.0 * rate.scale / rate.rate) : 0;
    if ((options.start > 0 || options.duration > 0) && frameTime <= 0)
        return Failure{ExitUsage, E_INVALIDARG, L"--start and --duration need a video that says its frame rate"};
    const auto frames = [&](REFERENCE_TIME t) {
        return static_cast<LONG>(std::min<double>(
            std::floor(t * static_cast<double>(rate.rate) / (10000000.0 * rate.scale) + 0.5), 0x7fffffff));
    };
    Range range;
    range.piece.first = options.start > 0 ? frames(options.start) : 0;
    range.piece.count = options.duration > 0 ? std::max<LONG>(1, frames(options.duration)) : 0;
    const Length& length = video.length;
    // On a fine tick a piece's frames are known only as they come.
    if (video.keepsTiming) {
        if (range.piece.first == 0 && range.piece.count == 0) range.expected = length.frames;
        return range;
    }
    if (length.exact && range.piece.first >= length.frames)
        return Failure{ExitUsage, E_INVALIDARG,
                       L"--start is past the end (the video has " + std::to_wstring(length.frames) + L" frames)"};
    const LONG rest = length.frames - range.piece.first;
    if (length.frames > 0) range.expected = range.piece.count > 0 ? std::min(range.piece.count, rest) : rest;
    else range.expected = range.piece.count;
    return range;
}

// The middle and the last frame are those of what was written: read back from a file output
// once it is written; into a stream (-o -), which cannot be read back, the middle is the
// expected length's and the last is kept while streaming.
Expected<std::vector<Snapshot>> PlanSnapshots(const HostOptions& options, const Video& video, LONG expected) {
    std::vector<Snapshot> plan;
    const bool readBack = !IsStream(options);
    const auto add = [&](LONG index, bool fromOutput) {
        for (const Snapshot& s : plan)
            if (s.index == index) return;
        plan.push_back({index, {}, false, fromOutput});
    };
    for (const SnapshotPick& pick : options.snapshots) {
        switch (pick.kind) {
            case SnapshotPick::First: add(0, false); break;
            case SnapshotPick::Last: add(kLastFrame, readBack); break;
            case SnapshotPick::Middle:
                if (readBack) add(kMiddleFrame, true);
                else if (expected > 0) add((expected - 1) / 2, false);
                else Warn(options, L"the video does not say its length: no middle snapshot");
                break;
            case SnapshotPick::Number:
                if (video.length.exact && expected > 0 && pick.number > expected)
                    return Failure{ExitUsage, E_INVALIDARG,
                                   L"--snapshots: frame " + std::to_wstring(pick.number) +
                                       L" is past the end (the video has " + std::to_wstring(expected) + L" frames)"};
                add(pick.number - 1, false);
                break;
        }
    }
    return plan;
}

// A folder in the way of a snapshot, or a snapshot that exists, said now (for the middle and
// the last frame as far as the expected length tells them).
Status CheckSnapshotPaths(const HostOptions& options, const Plan& plan) {
    for (const Snapshot& snap : plan.snapshots) {
        const LONG index = snap.index >= 0              ? snap.index
                           : snap.index == kMiddleFrame ? (plan.expected > 0 ? (plan.expected - 1) / 2 : -1)
                                                        : plan.expected - 1;
        if (index < 0) continue;
        const std::wstring path = SnapshotPathFor(options, index + 1);
        if (IsFolder(path)) return Failure{ExitUsage, E_INVALIDARG, L"the snapshot " + path + L" is a folder"};
        if (!options.overwrite && Exists(path))
            return Failure{ExitUsage, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS),
                           path + L" exists; use -y (--overwrite) to replace it"};
    }
    return {};
}

}  // namespace

Expected<Plan> MakePlan(const HostOptions& options, const Video& video) {
    const Expected<Range> range = PlanRange(options, video);
    KF_RETURN_IF_FAILURE(range);
    // The snapshots by the frames the output will have: for a variable-rate input more (or
    // fewer) than the input's.
    const bool whole = range->piece.first == 0 && range->piece.count == 0;
    Expected<std::vector<Snapshot>> snapshots =
        PlanSnapshots(options, video, whole && video.outputFrames > 0 ? video.outputFrames : range->expected);
    KF_RETURN_IF_FAILURE(snapshots);
    Plan plan;
    plan.piece = range->piece;
    plan.expected = range->expected;
    plan.snapshots = std::move(*snapshots);
    KF_RETURN_IF_FAILURE(CheckSnapshotPaths(options, plan));
    return plan;
}

}  // namespace run
}  // namespace host
