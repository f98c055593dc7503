// The host's run: its steps in order (see host_run_parts.h), one outcome carried through them,
// and the summary.
#include "host_run_parts.h"

namespace host {
namespace run {

int HostRun::Run() {
    CheckOutputs();
    if (!m_outcome.Failed())
        Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, m_graph.PutVoid()),
              ExitFailed, L"the system's filter graph manager is not available");
    if (!m_outcome.Failed()) BuildSource();
    if (!m_outcome.Failed()) AddFilters();
    if (!m_outcome.Failed()) AddSink();
    if (!m_outcome.Failed()) AddAudio();
    if (!m_outcome.Failed()) PlanRange();
    std::vector<Recorder::Snapshot> plan;
    if (!m_outcome.Failed()) plan = PlanSnapshots();
    // A folder in the way of an output would only show when the outputs are moved into place,
    // after the work; say so now, and likewise for a snapshot that exists.
    for (const Recorder::Snapshot& snap : plan) {
        if (m_outcome.Failed()) break;
        const LONG index = snap.index >= 0 ? snap.index : m_expected - 1;
        if (index < 0) continue;
        const std::wstring path = SnapshotPath(m_options.output, index + 1);
        if (IsFolder(path)) m_outcome.Fail(ExitUsage, L"the snapshot " + path + L" is a folder");
        else if (!m_options.overwrite && Exists(path)) m_outcome.Fail(ExitUsage, path + L" exists; use -y (--overwrite) to replace it");
    }
    AviWriter avi(m_options.output);
    if (!m_outcome.Failed()) {
        std::wstring error;
        const WAVEFORMATEX* audio = m_audioSink ? reinterpret_cast<const WAVEFORMATEX*>(m_audioSink->AudioFormat().data()) : nullptr;
        if (FAILED(avi.Open(m_format, m_rate, audio, &error)))
            m_outcome.Fail(error.find(L"the disk is full") != std::wstring::npos ? ExitDiskFull : ExitFailed, error);
    }
    if (!m_outcome.Failed()) {
        m_recorder = std::make_unique<Recorder>(&avi, m_format, std::move(plan), m_first, m_count);
        if (m_audioSink) {
            const REFERENCE_TIME from = m_options.start, to = m_count > 0 ? m_options.start + m_options.duration : 0;
            m_recorder->SetAudio(*reinterpret_cast<const WAVEFORMATEX*>(m_audioSink->AudioFormat().data()), from, to);
            m_audioSink->SetHandler(m_recorder.get());
        }
        m_sink->SetHandler(m_recorder.get());
        Stream();
    }
    if (!m_outcome.Failed()) CheckComplete();
    if (!m_outcome.Failed()) WriteOutputs(&avi, m_recorder.get());
    WAVEFORMATEX audioFormat = {};
    if (m_audioSink) audioFormat = *reinterpret_cast<const WAVEFORMATEX*>(m_audioSink->AudioFormat().data());
    const bool keptAudio = m_audioSink != nullptr;
    // Take the graph apart before the recorder and the writer go.
    if (m_graph) {
        kf::ComPtr<IMediaControl> control;
        if (SUCCEEDED(m_graph.As(control))) control->Stop();
    }
    m_tail.Reset();
    m_sinkFilter.Reset();
    m_audioFilter.Reset();
    m_audioSink = nullptr;
    m_sink = nullptr;
    m_graph.Reset();

    if (m_outcome.Failed()) {
        WriteLine(Stream::Err, L"kfhost: " + m_outcome.Get().message);
        return m_outcome.Get().exit;
    }
    if (!m_partialNote.empty()) WriteLine(Stream::Err, L"kfhost: warning: " + m_partialNote);
    if (!m_options.quiet) {
        const double perFrame = m_seconds / m_framesWritten;
        std::wstring audio;
        if (keptAudio) {
            const std::wstring channels = audioFormat.nChannels == 1   ? L"mono"
                                          : audioFormat.nChannels == 2 ? L"stereo"
                                                                       : std::to_wstring(audioFormat.nChannels) + L" channels";
            audio = Format(L", audio kept (%.0f Hz ", audioFormat.nSamplesPerSec) + channels +
                    Format(L", %.2f s)", static_cast<double>(avi.AudioBytes()) /
                                             (audioFormat.nSamplesPerSec * audioFormat.nBlockAlign));
        }
        WriteLine(Stream::Out, L"kfhost: " + std::to_wstring(m_framesWritten) + L" frames of " +
                                   std::to_wstring(m_format.width) + L"x" + std::to_wstring(m_format.height) + L" at " +
                                   std::to_wstring(m_rate.rate) + (m_rate.scale != 1 ? L"/" + std::to_wstring(m_rate.scale) : L"") +
                                   L" a second through " + ChainText(m_options.chain) + audio +
                                   Format(L" in %.2f s: %.2f ms a frame, %.1f frames a second", m_seconds,
                                          perFrame * 1000.0, m_framesWritten / m_seconds));
        for (const std::wstring& path : m_written) WriteLine(Stream::Out, L"wrote " + path);
    }
    return ExitOk;
}

}  // namespace run
}  // namespace host

namespace host {

int RunHost(const HostOptions& options) {
    run::HostRun steps(options);
    return steps.Run();
}

}  // namespace host
