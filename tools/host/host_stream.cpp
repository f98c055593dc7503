// The stream: the graph run to its end (or to Ctrl+C) with the progress line, and the check that
// everything the input promised arrived.
#include "host_run_parts.h"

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

}  // namespace

void HostRun::Stream() {
    kf::ComPtr<IMediaControl> control;
    kf::ComPtr<IMediaEvent> events;
    if (!Check(m_graph.As(control), ExitFailed, L"the filter graph has no IMediaControl") ||
        !Check(m_graph->QueryInterface(IID_IMediaEvent, events.PutVoid()), ExitFailed, L"the filter graph has no IMediaEvent"))
        return;
    LARGE_INTEGER start, now;
    QueryPerformanceCounter(&start);
    BreakScope breaks;
    const HRESULT ran = control->Run();
    if (FAILED(ran)) {
        control->Stop();
        std::wstring message;
        if (FAILED(m_sink->Failure(&message))) m_outcome.Fail(ExitFailed, message);
        Check(ran, ExitFailed, L"the graph does not run");
        return;
    }
    Progress progress(m_options.quiet, m_expected);
    std::wstring streamError;
    HANDLE done[2] = {m_sink->DoneEvent(), m_audioSink ? m_audioSink->DoneEvent() : nullptr};
    bool videoDone = false, audioDone = m_audioSink == nullptr;
    for (;;) {
        const DWORD waited = WaitForSingleObject(done[videoDone ? 1 : 0], 200);
        // Errors of the upstream filters arrive as graph events.
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED || code == EC_USERABORT) {
                if (streamError.empty())
                    streamError = L"the stream stopped with an error: " + ErrorText(static_cast<HRESULT>(p1));
            }
            events->FreeEventParams(code, p1, p2);
        }
        if (waited == WAIT_OBJECT_0) {
            if (!videoDone) videoDone = true;
            else audioDone = true;
        }
        std::wstring message;
        const bool failed = FAILED(m_sink->Failure(&message)) || (m_audioSink && FAILED(m_audioSink->Failure(&message)));
        // The audio may end long after the video on a file whose audio runs on; a second
        // after the video is all it gets.
        if ((videoDone && audioDone) || failed || !streamError.empty()) break;
        if (g_interrupted) {
            streamError = L"interrupted";
            break;
        }
        QueryPerformanceCounter(&now);
        progress.Update(m_recorder->Frames(), Seconds(start, now));
        if (videoDone && !audioDone && WaitForSingleObject(done[1], 1000) != WAIT_OBJECT_0) {
            Warn(L"the audio did not end with the video; it is cut there");
            break;
        }
    }
    QueryPerformanceCounter(&now);
    m_seconds = Seconds(start, now);
    control->Stop();
    progress.End();
    m_framesDone = m_sink->FramesReceived();
    m_framesWritten = m_recorder->Frames();
    std::wstring message;
    if (FAILED(m_sink->Failure(&message)))
        m_outcome.Fail(message.find(L"the disk is full") != std::wstring::npos ? ExitDiskFull : ExitFailed, message);
    if (m_audioSink && FAILED(m_audioSink->Failure(&message)))
        m_outcome.Fail(message.find(L"the disk is full") != std::wstring::npos ? ExitDiskFull : ExitFailed, message);
    if (!streamError.empty()) m_outcome.Fail(ExitFailed, streamError);
    if (!m_outcome.Failed() && m_framesWritten == 0)
        m_outcome.Fail(m_framesDone > 0 ? ExitUsage : ExitFailed,
                       m_framesDone > 0 ? L"--start is past the end (the video has " + std::to_wstring(m_framesDone) + L" frames)"
                                        : std::wstring(L"no frame arrived"));
}

// A cut-short input: fewer frames than the file promised.
void HostRun::CheckComplete() {
    if (m_expected <= 0 || m_framesWritten >= m_expected) return;
    // A length from the duration is an estimate (a container's duration may be its longest
    // stream's): a clear shortfall is told, never taken for damage.
    if (!m_promiseExact) {
        if (m_framesWritten + 1 < static_cast<LONG>(m_expected * 0.98))
            Warn(std::to_wstring(m_framesWritten) + L" frames were read; the duration of " + m_options.input +
                 L" suggested " + std::to_wstring(m_expected));
        return;
    }
    const std::wstring what = std::to_wstring(m_framesWritten) + L" frames could be read of the " +
                              std::to_wstring(m_expected) + L" " + m_options.input + L" promises";
    if (m_options.acceptPartial) {
        m_partialNote = what + L" (the input is cut short or damaged; written as far as it goes)";
        return;
    }
    m_outcome.Fail(ExitPartialInput, what + L": the input is cut short or damaged; nothing was written "
                                            L"(--accept-partial writes what there is)");
}

}  // namespace run
}  // namespace host
