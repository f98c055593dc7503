// The host's run, in parts: one class, HostRun, whose steps live in files of their own
// (host_input.cpp probes the input and the outputs, host_graph.cpp builds the graph and
// configures the filters, host_plan.cpp plans the piece and the snapshots, host_stream.cpp runs
// the stream with its progress, host_outputs.cpp commits the outputs, host_run.cpp runs the
// steps in order), and what the steps share. Private to kfhost: RunHost (host_run.h) is the
// way in.
#pragma once
#include "host_run.h"

#include <control.h>
#include <evcode.h>
#include <uuids.h>

#include <control.h>
#include <evcode.h>
#include <uuids.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cwctype>
#include <memory>
#include <vector>

#include "avi_probe.h"
#include "progress.h"
#include "avi_writer.h"
#include "clip_source.h"
#include "com_ptr.h"
#include "console.h"
#include "flip_settings.h"
#include "frame_sink.h"
#include "png_writer.h"
#include "stamp_settings.h"

namespace host {
namespace run {

const LONG kClipWidth = 720, kClipHeight = 480;
const REFERENCE_TIME kClipFrameTime = 333333;  // 30 frames a second
// Sizes no real video has; a header claiming more is damaged or hostile.
const LONG kMaxSide = 16384;

struct Failure {
    int exit;
    std::wstring message;
};

// A run's result so far: empty while all is well.
class Outcome {
public:
    bool Failed() const { return m_failure != nullptr; }
    void Fail(int exit, std::wstring message) {
        if (!m_failure) m_failure = std::make_unique<Failure>(Failure{exit, std::move(message)});
    }
    const Failure& Get() const { return *m_failure; }

private:
    std::unique_ptr<Failure> m_failure;
};

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to);
std::wstring Format(const wchar_t* format, double a, double b = 0, double c = 0);
std::wstring FullPath(const std::wstring& path);
bool IsFolder(const std::wstring& path);
bool Exists(const std::wstring& path);
std::wstring SnapshotPath(const std::wstring& output, LONG frameNumber);
std::wstring ChainText(const std::vector<FilterStep>& chain);
// A codec's name for messages, from a media subtype's FOURCC.
std::wstring CodecName(const AM_MEDIA_TYPE& mt);
std::wstring GStreamerHint();
// The first unconnected output pin of any filter in the graph whose first type has this
// major type, with that type.
kf::ComPtr<IPin> FreeOutput(IGraphBuilder* graph, const GUID& major, CMediaType* type);

// The first pin of a filter with this direction for which accept(pin) holds, counted.
template <class Accept>
kf::ComPtr<IPin> FindPinWhere(IBaseFilter* filter, PIN_DIRECTION direction, Accept accept) {
    kf::ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put()))) return {};
    for (;;) {
        kf::ComPtr<IPin> pin;
        if (pins->Next(1, pin.Put(), nullptr) != S_OK) return {};
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction && accept(pin.Get())) return pin;
    }
}

inline kf::ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    return FindPinWhere(filter, direction, [](IPin*) { return true; });
}

// Records what the sinks receive: the frames of the chosen piece into the AVI file, the chosen
// frames into snapshot buffers, and the audio of the same piece beside them.
class Recorder : public FrameHandler {
public:
    struct Snapshot {
        LONG index;  // of the written frames; -1: the last frame, known only at the end
        std::vector<BYTE> pixels;
        bool taken = false;
    };

    // Frames [first, first + count) of the input are written; count 0: to the end.
    Recorder(AviWriter* avi, const FrameFormat& format, std::vector<Snapshot> snapshots, LONG first, LONG count)
        : m_avi(avi), m_format(format), m_snapshots(std::move(snapshots)), m_first(first), m_count(count) {
        for (Snapshot& s : m_snapshots) s.pixels.resize(format.FrameBytes());
    }

    // The audio window in stream time, and the audio format; bytes outside it are left out,
    // and a stream that starts late is preceded by silence so it stays in step with the video.
    void SetAudio(const WAVEFORMATEX& format, REFERENCE_TIME start, REFERENCE_TIME stop) {
        m_blockAlign = format.nBlockAlign ? format.nBlockAlign : 1;
        m_bytesPerSecond = static_cast<ULONGLONG>(format.nSamplesPerSec) * m_blockAlign;
        m_audioStart = Bytes(start);
        m_audioStop = stop > 0 ? Bytes(stop) : ~0ull;
    }

    HRESULT OnFrame(LONG index, const BYTE* frame, std::wstring* error) override {
        if (index < m_first) return S_OK;
        if (m_count > 0 && index >= m_first + m_count) return S_FALSE;
        const LONG written = index - m_first;
        const HRESULT hr = m_avi->WriteFrame(frame, error);
        if (FAILED(hr)) return hr;
        for (Snapshot& s : m_snapshots)
            if (s.index == written || s.index < 0) {
                std::copy(frame, frame + m_format.FrameBytes(), s.pixels.begin());
                s.taken = true;
                if (s.index < 0) m_lastIndex = written;
            }
        m_frames = written + 1;
        return m_count > 0 && written + 1 == m_count ? S_FALSE : S_OK;
    }

    HRESULT OnAudio(const BYTE* data, LONG bytes, bool hasTime, REFERENCE_TIME start, std::wstring* error) override {
        if (bytes <= 0) return S_OK;
        // Where this buffer sits in the stream, in bytes from time 0.
        ULONGLONG at = m_audioPosition;
        if (!m_audioStarted) {
            at = hasTime && start > 0 ? Bytes(start) : 0;
            m_audioStarted = true;
        }
        const ULONGLONG end = at + static_cast<ULONGLONG>(bytes);
        m_audioPosition = end;
        // Silence up to a late start, at most ten seconds of it.
        if (m_audioWritten == 0 && at > m_audioStart) {
            ULONGLONG gap = std::min<ULONGLONG>(at - m_audioStart, 10 * m_bytesPerSecond);
            gap -= gap % m_blockAlign;
            const std::vector<BYTE> silence(static_cast<size_t>(gap), m_blockAlign == 1 ? 0x80 : 0);
            if (gap) {
                const HRESULT hr = m_avi->WriteAudio(silence.data(), silence.size(), error);
                if (FAILED(hr)) return hr;
                m_audioWritten += gap;
            }
        }
        const ULONGLONG from = std::max(at, m_audioStart), to = std::min(end, m_audioStop);
        if (from < to) {
            ULONGLONG n = to - from;
            n -= n % m_blockAlign;
            const HRESULT hr = m_avi->WriteAudio(data + (from - at), static_cast<size_t>(n), error);
            if (FAILED(hr)) return hr;
            m_audioWritten += n;
        }
        return end >= m_audioStop ? S_FALSE : S_OK;
    }

    std::vector<Snapshot>& Snapshots() { return m_snapshots; }
    LONG LastIndex() const { return m_lastIndex; }
    LONG Frames() const { return m_frames; }

private:
    ULONGLONG Bytes(REFERENCE_TIME t) const {
        const ULONGLONG b = static_cast<ULONGLONG>(t) * m_bytesPerSecond / 10000000ull;
        return b - b % m_blockAlign;
    }

    AviWriter* const m_avi;
    const FrameFormat m_format;
    std::vector<Snapshot> m_snapshots;
    const LONG m_first, m_count;
    LONG m_lastIndex = -1;
    std::atomic<LONG> m_frames{0};
    DWORD m_blockAlign = 1;
    ULONGLONG m_bytesPerSecond = 0, m_audioStart = 0, m_audioStop = ~0ull;
    bool m_audioStarted = false;
    ULONGLONG m_audioPosition = 0, m_audioWritten = 0;
};

class HostRun {
public:
    explicit HostRun(const HostOptions& options) : m_options(options) {}
    int Run();

private:
    void CheckOutputs();
    void BuildSource();
    void OpenFile();
    bool ConnectNext(IPin* in, const std::wstring& title);
    void AddFilters();
    void AddSink();
    void AddAudio();
    void PlanRange();
    std::vector<Recorder::Snapshot> PlanSnapshots();
    void Stream();
    void CheckComplete();
    void WriteOutputs(AviWriter* avi, Recorder* recorder);
    bool Check(HRESULT hr, int exit, const std::wstring& what) {
        if (SUCCEEDED(hr)) return true;
        m_outcome.Fail(exit, what + L": " + ErrorText(hr));
        return false;
    }
    void Warn(const std::wstring& text) {
        if (!m_options.quiet) WriteLine(Stream::Err, L"kfhost: " + text);
    }

    const HostOptions& m_options;
    Outcome m_outcome;
    kf::ComPtr<IGraphBuilder> m_graph;
    kf::ComPtr<IPin> m_tail;  // the output pin the next filter connects to
    bool m_decodeFirst = false;  // the next connection finds the decoder (an input file)
    CMediaType m_sourceType;
    bool m_isAvi = false;
    AviInfo m_avi;
    LONG m_promised = 0;      // frames the input promises; 0: unknown
    bool m_promiseExact = false;  // from the file's own header rather than its duration
    LONG m_first = 0, m_count = 0;  // the piece to write: frames [first, first + count); count 0: to the end
    LONG m_expected = 0;      // frames the piece should have; 0: unknown
    AviRate m_rate;
    FrameFormat m_format;
    kf::ComPtr<IBaseFilter> m_sinkFilter;
    CFrameSink* m_sink = nullptr;  // owned through m_sinkFilter
    kf::ComPtr<IBaseFilter> m_audioFilter;
    CFrameSink* m_audioSink = nullptr;  // owned through m_audioFilter
    std::unique_ptr<Recorder> m_recorder;
    LONG m_framesDone = 0;   // frames the sink received
    LONG m_framesWritten = 0;
    double m_seconds = 0;
    std::vector<std::wstring> m_written;
    std::wstring m_partialNote;
};

}  // namespace run
}  // namespace host
