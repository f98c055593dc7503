// The host's run: its steps in order (host_steps.h), each handed what the ones before it
// returned; the one place a failure is printed; and the summary.
#include "host_run.h"

#include "console.h"
#include "host_helpers.h"
#include "host_steps.h"

namespace host {
namespace run {
namespace {

std::wstring AudioText(const std::optional<WAVEFORMATEX>& audio, const VideoOutput& output) {
    if (!audio) return L"";
    const std::wstring channels = audio->nChannels == 1   ? L"mono"
                                  : audio->nChannels == 2 ? L"stereo"
                                                          : std::to_wstring(audio->nChannels) + L" channels";
    return Format(L", audio kept (%.0f Hz ", audio->nSamplesPerSec) + channels +
           Format(L", %.2f s)", static_cast<double>(output.AudioBytes()) / (audio->nSamplesPerSec * audio->nBlockAlign));
}

void Summarise(const HostOptions& options, const Video& video, const std::optional<WAVEFORMATEX>& audio,
               const Streamed& streamed, const VideoOutput& output, const std::vector<std::wstring>& written) {
    // With -o - the standard output is the video's: the summary goes with the messages.
    const Stream to = IsStream(options) ? Stream::Err : Stream::Out;
    const LONG frames = streamed.framesWritten;
    const double seconds = streamed.seconds;
    const AviRate& rate = video.rate;
    WriteLine(to, L"kfhost: " + std::to_wstring(frames) + L" frames of " + std::to_wstring(video.format.width) +
                               L"x" + std::to_wstring(video.format.height) + L" at " + std::to_wstring(rate.rate) +
                               (rate.scale != 1 ? L"/" + std::to_wstring(rate.scale) : L"") + L" a second through " +
                               ChainText(options.chain) + AudioText(audio, output) +
                               Format(L" in %.2f s: %.2f ms a frame, %.1f frames a second", seconds,
                                      seconds / frames * 1000.0, frames / seconds));
    for (const std::wstring& path : written) WriteLine(to, L"wrote " + path);
}

// From a built graph on: plan, open the output, stream, check, commit.
Status RunGraph(const HostOptions& options, Graph& graph) {
    const Expected<Plan> plan = MakePlan(options, graph.video);
    KF_RETURN_IF_FAILURE(plan);
    const Expected<std::unique_ptr<VideoOutput>> output = OpenOutput(options, graph.video, graph.audio);
    KF_RETURN_IF_FAILURE(output);
    Expected<Streamed> streamed = StreamVideo(options, graph, *plan, **output);
    KF_RETURN_IF_FAILURE(streamed);
    const Expected<std::wstring> partial = CheckComplete(options, graph.video, *plan, *streamed);
    KF_RETURN_IF_FAILURE(partial);
    const Expected<std::vector<std::wstring>> written =
        CommitOutputs(options, graph.video, !partial->empty(), *streamed, **output);
    KF_RETURN_IF_FAILURE(written);
    if (!partial->empty()) WriteLine(Stream::Err, L"kfhost: warning: " + *partial);
    if (!options.quiet) Summarise(options, graph.video, graph.audio, *streamed, **output, *written);
    return {};
}

Status Run(const HostOptions& options) {
    KF_RETURN_IF_FAILURE(CheckOutputs(options));
    const Expected<InputInfo> input = ProbeInput(options);
    KF_RETURN_IF_FAILURE(input);
    Expected<Graph> graph = BuildGraph(options, *input);
    KF_RETURN_IF_FAILURE(graph);
    return RunGraph(options, *graph);
}

}  // namespace
}  // namespace run

int RunHost(const HostOptions& options) {
    const Status done = run::Run(options);
    if (done.Ok()) return ExitOk;
    WriteLine(Stream::Err, L"kfhost: " + done.Error().text);
    return done.Error().exit;
}

}  // namespace host
