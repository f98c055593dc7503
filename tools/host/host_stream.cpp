// Streaming: the graph run to its end (or to Ctrl+C) into the recorder, with the progress
// line; and the check that everything the input promised arrived.
#include "host_steps.h"

#include <control.h>
#include <evcode.h>

#include <atomic>

#include "host_helpers.h"
#include "progress.h"

namespace host {
namespace run {
namespace {

// Set by Ctrl+C or Ctrl+Break: the run stops, and removes what it wrote, instead of dying.
std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnConsoleBreak(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    g_interrupted = true;
    return TRUE;
}

struct BreakScope {
    BreakScope() { SetConsoleCtrlHandler(OnConsoleBreak, TRUE); }
    ~BreakScope() { SetConsoleCtrlHandler(OnConsoleBreak, FALSE); }
};

// The graph's own interfaces for running it and hearing from it.
struct Controls {
    kf::ComPtr<IMediaControl> control;
    kf::ComPtr<IMediaEvent> events;
};

Expected<Controls> ControlsOf(IGraphBuilder* graph) {
    Controls c;
    KF_RETURN_FAILURE_IF_FAILED(graph->QueryInterface(IID_IMediaControl, c.control.PutVoid()), ExitFailed,
                                L"the filter graph has no IMediaControl");
    KF_RETURN_FAILURE_IF_FAILED(graph->QueryInterface(IID_IMediaEvent, c.events.PutVoid()), ExitFailed,
                                L"the filter graph has no IMediaEvent");
    return c;
}

// Errors of the upstream filters arrive as graph events; the first one is kept.
void TakeEvents(IMediaEvent* events, Status* streamError) {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        if ((code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED || code == EC_USERABORT) && streamError->Ok())
            *streamError = FailureOf(ExitFailed, L"the stream stopped with an error", static_cast<HRESULT>(p1));
        events->FreeEventParams(code, p1, p2);
    }
}

// The first failure of either sink, else of the stream.
Status FirstFailure(const Graph& graph, const Status& streamError) {
    if (graph.streamSource) KF_RETURN_IF_FAILURE(graph.streamSource->FirstFailure());
    KF_RETURN_IF_FAILURE(graph.videoSink->FirstFailure());
    if (graph.audioSink) KF_RETURN_IF_FAILURE(graph.audioSink->FirstFailure());
    return streamError;
}

// Waits for the end of the video (and of the audio, a second after it at the most), for a
// failure or for Ctrl+C, showing progress.
Status WaitForEnd(const HostOptions& options, const Graph& graph, IMediaEvent* events, const Recorder& recorder,
                  Progress& progress, const LARGE_INTEGER& start) {
    const HANDLE done[2] = {graph.videoSink->DoneEvent(), graph.audioSink ? graph.audioSink->DoneEvent() : nullptr};
    bool videoDone = false, audioDone = graph.audioSink == nullptr;
    Status streamError;
    for (;;) {
        const DWORD waited = WaitForSingleObject(done[videoDone ? 1 : 0], 200);
        TakeEvents(events, &streamError);
        if (waited == WAIT_OBJECT_0) (videoDone ? audioDone : videoDone) = true;
        if ((videoDone && audioDone) || !FirstFailure(graph, streamError).Ok()) return streamError;
        if (g_interrupted) return Failure{ExitFailed, E_ABORT, L"interrupted"};
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        progress.Update(recorder.Frames(), Seconds(start, now));
        // The audio may end long after the video on a file whose audio runs on.
        if (videoDone && !audioDone && WaitForSingleObject(done[1], 1000) != WAIT_OBJECT_0) {
            Warn(options, L"the audio did not end with the video; it is cut there");
            return streamError;
        }
    }
}

// The recorder set up on the sinks: the piece's frames, its snapshots and its audio.
void Attach(const HostOptions& options, const Graph& graph, Recorder* recorder, const Plan& plan) {
    if (graph.audioSink) {
        const REFERENCE_TIME to = plan.piece.count > 0 ? options.start + options.duration : 0;
        recorder->SetAudio(graph.audio.Wave(), options.start, to);
        graph.audioSink->SetHandler(recorder);
    }
    graph.videoSink->SetHandler(recorder);
}

void Detach(const Graph& graph) {
    graph.videoSink->SetHandler(nullptr);
    if (graph.audioSink) graph.audioSink->SetHandler(nullptr);
}

}  // namespace

Expected<Streamed> StreamVideo(const HostOptions& options, Graph& graph, const Plan& plan, VideoOutput& output) {
    const Expected<Controls> controls = ControlsOf(graph.builder.Get());
    KF_RETURN_IF_FAILURE(controls);
    Recorder recorder(&output, graph.video.format, graph.video.OutputRate(), graph.starts, plan.snapshots, plan.piece,
                      graph.video.keepsTiming ? Placing::FineTicks : Placing::ConstantRate);
    Attach(options, graph, &recorder, plan);
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    BreakScope breaks;
    const HRESULT ran = controls->control->Run();
    if (FAILED(ran)) {
        controls->control->Stop();
        Detach(graph);
        KF_RETURN_IF_FAILURE(graph.videoSink->FirstFailure());
        return FailureOf(ExitFailed, L"the graph does not run", ran);
    }
    // A variable-rate input's output has its own count of frames, where the container says it.
    const bool whole = plan.piece.first == 0 && plan.piece.count == 0;
    Progress progress(options.quiet, whole && graph.video.outputFrames > 0 ? graph.video.outputFrames : plan.expected,
                      static_cast<double>(options.progressEvery) / 1e7, options.progressInPlace);
    const Status waited = WaitForEnd(options, graph, controls->events.Get(), recorder, progress, start);
    QueryPerformanceCounter(&end);
    controls->control->Stop();
    Detach(graph);
    progress.End();
    KF_RETURN_IF_FAILURE(FirstFailure(graph, waited));
    // The last frame lasts to where the video ends: where the container says, unless the input
    // holds fewer frames than it promises (cut short), whose video ends with its last frame.
    const bool cutShort = whole && graph.video.length.exact && plan.expected > 0 &&
                          graph.videoSink->FramesReceived() < plan.expected;
    if (graph.videoSink->Finished()) KF_RETURN_IF_FAILURE(recorder.FinishVideo(cutShort));
    Streamed streamed;
    streamed.framesReceived = graph.videoSink->FramesReceived();
    streamed.framesWritten = recorder.Frames();
    streamed.repeated = recorder.Repeated();
    streamed.dropped = recorder.Dropped();
    streamed.leading = recorder.Leading();
    streamed.moved = recorder.Moved();
    streamed.variableRate = graph.video.keepsTiming && (!graph.streamSource || graph.streamSource->Gaps() > 0);
    streamed.seconds = Seconds(start, end);
    streamed.snapshots = std::move(recorder.Snapshots());
    streamed.lastIndex = recorder.LastIndex();
    if (streamed.framesWritten == 0 && streamed.framesReceived > 0)
        return Failure{ExitUsage, E_INVALIDARG,
                       L"--start is past the end (the video has " + std::to_wstring(streamed.framesReceived) +
                           L" frames)"};
    if (streamed.framesWritten == 0) return Failure{ExitFailed, E_FAIL, L"no frame arrived"};
    return streamed;
}

Expected<std::wstring> CheckComplete(const HostOptions& options, const Video& video, const Plan& plan,
                                     const Streamed& streamed) {
    // The whole input is counted in the frames it sent (an input of variable rate is written
    // with frames repeated or left out); a piece of it in the frames written.
    const bool whole = plan.piece.first == 0 && plan.piece.count == 0;
    const LONG written = whole ? streamed.framesReceived : streamed.framesWritten, expected = plan.expected;
    // A length from the duration is an estimate (a container's duration may be its longest
    // stream's): a clear shortfall is told, never taken for damage. It is a length of time, so
    // it is set against the frames that fill it in the output (a variable-rate input has fewer
    // of its own).
    const std::wstring input = IsStreamInput(options) ? std::wstring(L"the standard input") : options.input;
    if (!video.length.exact) {
        if (expected > 0 && streamed.framesWritten + 1 < static_cast<LONG>(expected * 0.98))
            Warn(options, std::to_wstring(streamed.framesWritten) + L" frames were written; the duration of " + input +
                              L" suggested " + std::to_wstring(expected));
        return std::wstring();
    }
    if (expected <= 0 || written >= expected) return std::wstring();
    const std::wstring what = std::to_wstring(written) + L" frames could be read of the " + std::to_wstring(expected) +
                              L" " + input + L" promises";
    if (options.acceptPartial) return what + L" (the input is cut short or damaged; written as far as it goes)";
    return Failure{ExitPartialInput, VFW_E_INVALID_FILE_FORMAT,
                   what +
                       L": the input is cut short or damaged; nothing was written "
                       L"(--accept-partial writes what there is)"};
}

}  // namespace run
}  // namespace host
