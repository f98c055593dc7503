// The host's run: its steps in order (host_steps.h), each handed what the ones before it
// returned; the one place a failure is printed; and the summary.
#include "host_run.h"

#include "console.h"
#include "host_helpers.h"
#include "host_steps.h"

namespace host {
namespace run {
namespace {

// The channels as people name them: by the speakers where the format says them.
std::wstring ChannelsText(const AudioFormat& audio) {
    // Wave() reads the format straight from the stored bytes, so call this only for audio that is
    // Kept(), as AudioText does.
    const WORD channels = audio.Wave().nChannels;
    if (channels == 1) return L"mono";
    if (channels == 2) return L"stereo";
    struct Named {
        DWORD mask;
        const wchar_t* name;
    };
    // The mask decides, not the count: 0x3F and 0x60F both have six bits set, yet name different
    // speaker layouts.
    static const Named kLayouts[] = {
        {0x3F, L"5.1"}, {0x60F, L"5.1 (side)"}, {0x63F, L"7.1"}, {0x33, L"quad"}, {0x107, L"4.0"},
        {0x37, L"5.0"}, {0x607, L"5.0 (side)"}, {0x10F, L"4.1"}, {0x70F, L"6.1"},
    };
    // ChannelMask() is 0 when the format has no extensible part. No entry has that mask, so six
    // such channels come out as "6 channels".
    for (const Named& n : kLayouts)
        if (n.mask == audio.ChannelMask()) return n.name;
    return std::to_wstring(channels) + L" channels";
}

std::wstring AudioText(const AudioFormat& audio, const VideoOutput& output) {
    if (!audio.Kept()) return L"";
    const WAVEFORMATEX& w = audio.Wave();
    // Length is bytes over bytes a second: at 48000 Hz with 4-byte blocks, 1,920,000 bytes give
    // 10.00 s. The cast keeps the fraction.
    return Format(L", audio kept (%.0f Hz ", w.nSamplesPerSec) + ChannelsText(audio) +
           Format(L", %.2f s)", static_cast<double>(output.AudioBytes()) / (w.nSamplesPerSec * w.nBlockAlign));
}

void Summarise(const HostOptions& options, const Video& video, const AudioFormat& audio, const Streamed& streamed,
               const VideoOutput& output, const std::vector<std::wstring>& written) {
    // The summary goes with the messages, on the standard error; the files written are named
    // on the standard output, unless that is the video's (-o -).
    const Stream to = IsStream(options) ? Stream::Err : Stream::Out;
    // Not zero here, so the division below holds: StreamVideo returns a failure when no frame was
    // written.
    const LONG frames = streamed.framesWritten;
    // Time the run took on the clock, not the video's length: 300 frames in 1.5 s read as 5.00 ms
    // a frame, 200.0 frames a second.
    const double seconds = streamed.seconds;
    const AviRate& rate = video.rate;
    WriteLine(Stream::Err,
              L"kfhost: " + CountText(frames, L"frame") + L" of " + std::to_wstring(video.format.width) + L"x" +
                  std::to_wstring(video.format.height) +
                  (streamed.variableRate ? L" at a variable rate" : L" at " + RateText(rate) + L" a second") +
                  L" through " + ChainText(options.chain) + AudioText(audio, output) +
                  Format(L" in %.2f s: %.2f ms a frame, %.1f frames a second", seconds, seconds / frames * 1000.0,
                         frames / seconds));
    for (const std::wstring& path : written) WriteLine(to, L"wrote " + path);
}

// What the run did with the input that the user should know, one note a line.
void Notes(const HostOptions& options, const Video& video, const Streamed& streamed) {
    for (const std::wstring& note : video.notes) Warn(options, L"note: " + note);
    if (streamed.variableRate) {
        std::wstring moved;
        // Stays empty when no frame had to move, so the note then ends at "to the millisecond".
        if (streamed.moved > 0)
            moved = L" (" + CountText(streamed.moved, L"frame") +
                    L" moved on to the next free millisecond, where two fell on one)";
        Warn(options,
             L"note: the input's frame rate varies; every frame is kept once at its own time, to the millisecond" +
                 moved);
    }
    // Frames times the length of one: 15 leading frames at 30000/1001 a second are 15 * 1001 /
    // 30000, shown as 0.50 s.
    if (streamed.leading > 0)
        Warn(options,
             L"note: the video of " + options.input + L" begins " +
                 Format(L"%.2f", streamed.leading * (video.rate.scale / static_cast<double>(video.rate.rate))) +
                 L" s after the file's start: its first frame is shown until then (" +
                 CountText(streamed.leading, L"frame") + L" repeated)");
    // The leading frames are counted in repeated too and have their own note above: 20 repeated
    // with 15 leading leaves 5 to report here.
    const LONG repeated = streamed.repeated - streamed.leading;
    if (repeated > 0 || streamed.dropped > 0)
        Warn(options, L"note: the input's frame rate varies; to keep its timing at " + RateText(video.rate) +
                          L" a second, " + CountText(repeated, L"frame") + L" repeated and " +
                          CountText(streamed.dropped, L"frame") + L" left out");
}

// From a built graph on: plan, open the output, stream, check, commit.
Status RunGraph(const HostOptions& options, Graph& graph) {
    const Expected<Plan> plan = MakePlan(options, graph.video);
    KF_RETURN_IF_FAILURE(plan);
    const Expected<std::unique_ptr<VideoOutput>> output = OpenOutput(options, graph.video, graph.audio);
    KF_RETURN_IF_FAILURE(output);
    // Not const, because CommitOutputs takes it by plain reference.
    Expected<Streamed> streamed = StreamVideo(options, graph, *plan, **output);
    KF_RETURN_IF_FAILURE(streamed);
    // Must come before the commit: a cut-short input without --accept-partial returns here, with
    // nothing committed. An empty text means there is nothing to warn of, and its emptiness also
    // gives CommitOutputs its partial flag.
    const Expected<std::wstring> partial = CheckComplete(options, graph.video, *plan, *streamed);
    KF_RETURN_IF_FAILURE(partial);
    const Expected<std::vector<std::wstring>> written = CommitOutputs(options, graph.video, !partial->empty(),
                                                                      *streamed, **output);
    KF_RETURN_IF_FAILURE(written);
    // Written directly, without looking at options.quiet, and only once the commit has succeeded.
    if (!partial->empty()) WriteLine(Stream::Err, L"kfhost: warning: " + *partial);
    Notes(options, graph.video, *streamed);
    if (!options.quiet) Summarise(options, graph.video, graph.audio, *streamed, **output, *written);
    return {};
}

Status Run(const HostOptions& options) {
    KF_RETURN_IF_FAILURE(CheckOutputs(options));
    const Expected<InputInfo> input = ProbeInput(options);
    KF_RETURN_IF_FAILURE(input);
    // Lives until Run returns, so the graph's destructor, which stops it, runs after RunGraph has
    // finished with the sinks and the output.
    Expected<Graph> graph = BuildGraph(options, *input);
    KF_RETURN_IF_FAILURE(graph);
    return RunGraph(options, *graph);
}

}  // namespace
}  // namespace run

int RunHost(const HostOptions& options) {
    // Every step's failure comes back up to here unprinted, carrying both its text and the exit
    // status to return.
    const Status done = run::Run(options);
    if (done.Ok()) return ExitOk;
    WriteLine(Stream::Err, L"kfhost: " + done.Error().text);
    return done.Error().exit;
}

}  // namespace host
