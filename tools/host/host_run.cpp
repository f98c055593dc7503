// The host's run: graph building, the filters' configuration, the streaming loop with its
// progress line, and the outputs. Every failure becomes one message and an exit status, and
// the outputs reach their final names only after everything has succeeded.
#include "host_run.h"

#include <control.h>
#include <evcode.h>
#include <uuids.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "avi_probe.h"
#include "avi_writer.h"
#include "clip_source.h"
#include "com_ptr.h"
#include "console.h"
#include "flip_settings.h"
#include "frame_sink.h"
#include "png_writer.h"
#include "stamp_settings.h"

namespace host {
namespace {

const LONG kClipWidth = 720, kClipHeight = 480;
const REFERENCE_TIME kClipFrameTime = 333333;  // 30 frames a second
const wchar_t kSplitterHint[] = L" (under Wine it needs GStreamer's base and good plugins of the program's "
                                L"architecture, e.g. gstreamer1.0-plugins-good:i386)";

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

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::wstring Format(const wchar_t* format, double a, double b = 0, double c = 0) {
    wchar_t text[128];
    swprintf(text, 128, format, a, b, c);
    return text;
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (!n) return path;
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    full.resize(m < n ? m : 0);
    return full.empty() ? path : full;
}

struct MediaTypeHolder {
    AM_MEDIA_TYPE* mt = nullptr;
    ~MediaTypeHolder() { if (mt) DeleteMediaType(mt); }
};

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

kf::ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    return FindPinWhere(filter, direction, [](IPin*) { return true; });
}

// The splitter's video output: the first output pin that offers a video type, with that type
// (an RGB24 one where the pin offers several).
kf::ComPtr<IPin> VideoOutput(IBaseFilter* splitter, CMediaType* type) {
    return FindPinWhere(splitter, PINDIR_OUTPUT, [type](IPin* pin) {
        kf::ComPtr<IEnumMediaTypes> types;
        if (FAILED(pin->EnumMediaTypes(types.Put()))) return false;
        bool video = false;
        for (;;) {
            MediaTypeHolder held;
            if (types->Next(1, &held.mt, nullptr) != S_OK || !held.mt || held.mt->majortype != MEDIATYPE_Video)
                return video;
            FrameFormat f;
            const bool rgb24 = ReadRgb24Format(*held.mt, &f);
            if (!video || rgb24) type->Set(*held.mt);
            video = true;
            if (rgb24) return true;
        }
    });
}

// Records what the sink receives: every frame into the AVI file, the chosen frames into
// snapshot buffers.
class Recorder : public FrameHandler {
public:
    struct Snapshot {
        LONG index;  // -1: the last frame, known only at the end
        std::vector<BYTE> pixels;
        bool taken = false;
    };

    Recorder(AviWriter* avi, const FrameFormat& format, std::vector<Snapshot> snapshots)
        : m_avi(avi), m_format(format), m_snapshots(std::move(snapshots)) {
        for (Snapshot& s : m_snapshots) s.pixels.resize(format.FrameBytes());
    }

    HRESULT OnFrame(LONG index, const BYTE* frame, std::wstring* error) override {
        const HRESULT hr = m_avi->WriteFrame(frame, error);
        if (FAILED(hr)) return hr;
        for (Snapshot& s : m_snapshots)
            if (s.index == index || s.index < 0) {
                std::copy(frame, frame + m_format.FrameBytes(), s.pixels.begin());
                s.taken = true;
                if (s.index < 0) m_lastIndex = index;
            }
        return S_OK;
    }

    std::vector<Snapshot>& Snapshots() { return m_snapshots; }
    LONG LastIndex() const { return m_lastIndex; }

private:
    AviWriter* const m_avi;
    const FrameFormat m_format;
    std::vector<Snapshot> m_snapshots;
    LONG m_lastIndex = -1;
};

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring SnapshotPath(const std::wstring& output, LONG frameNumber) {
    std::wstring stem = output;
    if (stem.size() > 4 && _wcsicmp(stem.c_str() + stem.size() - 4, L".avi") == 0) stem.resize(stem.size() - 4);
    return stem + L"-frame" + std::to_wstring(frameNumber) + L".png";
}

std::wstring ChainText(const std::vector<FilterStep>& chain) {
    if (chain.empty()) return L"no filter";
    std::wstring text;
    for (const FilterStep& step : chain) {
        if (!text.empty()) text += L" -> ";
        const wchar_t* mode = step.kind == FilterKind::Stamp ? StampModeName(step.mode) : FlipModeName(step.mode);
        text += std::wstring(FilterName(step.kind)) + L" (" + (mode ? mode : L"?") + L")";
    }
    return text;
}

class HostRun {
public:
    explicit HostRun(const HostOptions& options) : m_options(options) {}
    int Run();

private:
    void BuildSource();
    void OpenFile();
    void AddFilters();
    void AddSink();
    std::vector<Recorder::Snapshot> PlanSnapshots();
    void Stream();
    void WriteOutputs(AviWriter* avi, Recorder* recorder);
    bool Check(HRESULT hr, int exit, const std::wstring& what) {
        if (SUCCEEDED(hr)) return true;
        m_outcome.Fail(exit, what + L": " + ErrorText(hr));
        return false;
    }

    const HostOptions& m_options;
    Outcome m_outcome;
    kf::ComPtr<IGraphBuilder> m_graph;
    kf::ComPtr<IPin> m_tail;  // the output pin the next filter connects to
    CMediaType m_sourceType;
    LONG m_totalFrames = 0;   // 0: unknown
    FrameFormat m_format;
    kf::ComPtr<IBaseFilter> m_sinkFilter;
    CFrameSink* m_sink = nullptr;  // owned through m_sinkFilter
    std::unique_ptr<Recorder> m_recorder;
    LONG m_framesDone = 0;
    double m_seconds = 0;
    std::vector<std::wstring> m_written;
};

void HostRun::BuildSource() {
    if (m_options.input.empty()) {
        HRESULT hr = S_OK;
        CClipSource* clip = new CClipSource(kClipWidth, kClipHeight, m_options.clipFrames, kClipFrameTime, &hr);
        kf::ComPtr<IBaseFilter> filter(static_cast<IBaseFilter*>(clip));
        if (!Check(hr, ExitFailed, L"cannot make the built-in clip")) return;
        if (!Check(m_graph->AddFilter(filter.Get(), L"Built-in clip"), ExitFailed, L"cannot add the built-in clip"))
            return;
        clip->MakeMediaType(&m_sourceType);
        m_tail = kf::ComPtr<IPin>(static_cast<IPin*>(clip->GetPin(0)));
        m_totalFrames = clip->Frames();
        return;
    }
    OpenFile();
}

void HostRun::OpenFile() {
    const std::wstring& path = m_options.input;
    // Read the file ourselves first: a missing or unreadable file, a folder or a file that is
    // no AVI at all gets its own message before any system component sees it.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        m_outcome.Fail(ExitInput, L"cannot read " + path + L": " + ErrorText(HRESULT_FROM_WIN32(GetLastError())));
        return;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        m_outcome.Fail(ExitInput, path + L" is a folder, not a video file");
        return;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        m_outcome.Fail(ExitInput, L"cannot read " + path + L": " + ErrorText(HRESULT_FROM_WIN32(GetLastError())));
        return;
    }
    BYTE header[12] = {};
    DWORD got = 0;
    const BOOL read = ReadFile(file, header, sizeof(header), &got, nullptr);
    const DWORD readError = read ? 0 : GetLastError();
    CloseHandle(file);
    if (!read) {
        m_outcome.Fail(ExitInput, L"cannot read " + path + L": " + ErrorText(HRESULT_FROM_WIN32(readError)));
        return;
    }
    if (got < sizeof(header) || memcmp(header, "RIFF", 4) != 0 || memcmp(header + 8, "AVI ", 4) != 0) {
        m_outcome.Fail(ExitInput, path + L" is not an AVI file");
        return;
    }

    const std::wstring convert = L", not uncompressed RGB24; convert it first, for example with "
                                 L"ffmpeg -i INPUT -c:v rawvideo -pix_fmt bgr24 OUTPUT.avi";
    std::wstring description;
    const AviVideo probed = ProbeAviVideo(path, &description);
    switch (probed) {
    case AviVideo::None: m_outcome.Fail(ExitInput, path + L" has no video stream"); return;
    case AviVideo::Other: m_outcome.Fail(ExitNotRgb24, path + L": the video is " + description + convert); return;
    case AviVideo::Rgb24:
    case AviVideo::Unknown: break;
    }

    kf::ComPtr<IBaseFilter> reader;
    if (!Check(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reader.PutVoid()),
               ExitFailed, L"the system's file source filter is not available"))
        return;
    kf::ComPtr<IFileSourceFilter> load;
    if (!Check(reader.As(load), ExitFailed, L"the file source filter cannot load files")) return;
    if (!Check(load->Load(path.c_str(), nullptr), ExitInput, L"cannot open " + path)) return;
    if (!Check(m_graph->AddFilter(reader.Get(), L"File source"), ExitFailed, L"cannot add the file source")) return;

    kf::ComPtr<IBaseFilter> splitter;
    if (!Check(CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, splitter.PutVoid()),
               ExitFailed, std::wstring(L"the system's AVI splitter is not available") + kSplitterHint))
        return;
    if (!Check(m_graph->AddFilter(splitter.Get(), L"AVI splitter"), ExitFailed, L"cannot add the AVI splitter"))
        return;
    kf::ComPtr<IPin> readerOut = FirstPin(reader.Get(), PINDIR_OUTPUT);
    kf::ComPtr<IPin> splitterIn = FirstPin(splitter.Get(), PINDIR_INPUT);
    if (!readerOut || !splitterIn) {
        m_outcome.Fail(ExitFailed, L"the file source or the AVI splitter has no pin to connect");
        return;
    }
    // A file the AVI file services read as RGB24 video and the splitter does not: the splitter
    // lacks what it runs on rather than the file being bad.
    const bool fileIsGood = probed == AviVideo::Rgb24;
    if (!Check(m_graph->ConnectDirect(readerOut.Get(), splitterIn.Get(), nullptr), fileIsGood ? ExitFailed : ExitInput,
               L"the AVI splitter cannot read " + path + (fileIsGood ? kSplitterHint : L"")))
        return;

    m_tail = VideoOutput(splitter.Get(), &m_sourceType);
    if (!m_tail) {
        m_outcome.Fail(ExitNotRgb24, path + L": the AVI splitter offers no media type for its video" + convert);
        return;
    }
    FrameFormat f;
    if (!ReadRgb24Format(m_sourceType, &f)) {
        m_outcome.Fail(ExitNotRgb24, path + L": the video is " + DescribeVideoType(m_sourceType) + convert);
        return;
    }
    // The length, for the progress line and the middle snapshot; unknown when the splitter
    // does not say.
    kf::ComPtr<IMediaSeeking> seeking;
    LONGLONG duration = 0;
    if (f.frameTime > 0 && SUCCEEDED(m_tail.As(seeking)) && SUCCEEDED(seeking->GetDuration(&duration)) && duration > 0)
        m_totalFrames = static_cast<LONG>((duration + f.frameTime / 2) / f.frameTime);
}

void HostRun::AddFilters() {
    for (const FilterStep& step : m_options.chain) {
        const bool stamp = step.kind == FilterKind::Stamp;
        const wchar_t* title = stamp ? L"the stamp filter (korvane.ax)" : L"the flip filter (flip.ax)";
        kf::ComPtr<IBaseFilter> filter;
        const HRESULT created = CoCreateInstance(stamp ? CLSID_StampFilter : CLSID_FlipFilter, nullptr,
                                                 CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid());
        if (created == REGDB_E_CLASSNOTREG || created == REGDB_E_READREGDB) {
            m_outcome.Fail(ExitNotRegistered, std::wstring(title) + L" is not registered: register it with regsvr32 " +
                                                  (stamp ? L"korvane.ax" : L"flip.ax"));
            return;
        }
        if (!Check(created, ExitNotRegistered, std::wstring(L"cannot create ") + title)) return;
        if (!Check(m_graph->AddFilter(filter.Get(), stamp ? L"Korvane" : L"Flipping Filter"), ExitFailed,
                   std::wstring(L"cannot add ") + title))
            return;
        kf::ComPtr<IPin> in, out;
        if (!Check(filter->FindPin(L"In", in.Put()), ExitFailed, std::wstring(title) + L" has no pin \"In\"") ||
            !Check(filter->FindPin(L"Out", out.Put()), ExitFailed, std::wstring(title) + L" has no pin \"Out\""))
            return;
        if (!Check(m_graph->ConnectDirect(m_tail.Get(), in.Get(), &m_sourceType), ExitFailed,
                   std::wstring(L"cannot connect ") + title))
            return;
        // The filters never read the size from the format: tell them the connected one.
        CMediaType connected;
        if (!Check(in->ConnectionMediaType(&connected), ExitFailed, std::wstring(title) + L" gives no media type"))
            return;
        FrameFormat f;
        if (!ReadRgb24Format(connected, &f)) {
            m_outcome.Fail(ExitFailed, std::wstring(title) + L" connected with a type that is not RGB24");
            return;
        }
        HRESULT hr;
        if (stamp) {
            kf::ComPtr<IStampSettings> settings;
            hr = filter.As(settings);
            if (SUCCEEDED(hr)) hr = settings->SetFormat(f.width, f.height, step.mode);
        } else {
            kf::ComPtr<IFlipSettings> settings;
            hr = filter.As(settings);
            if (SUCCEEDED(hr)) hr = settings->SetFormat(f.width, f.height, step.mode);
        }
        if (!Check(hr, ExitFailed, std::wstring(L"cannot configure ") + title)) return;
        m_tail = out;
    }
}

void HostRun::AddSink() {
    // The recorder exists before the sink so the sink can point to it; it is set up once the
    // connected format is known.
    HRESULT hr = S_OK;
    m_sink = new CFrameSink(nullptr, &hr);
    m_sinkFilter = kf::ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(m_sink));
    if (!Check(hr, ExitFailed, L"cannot make the frame sink")) return;
    if (!Check(m_graph->AddFilter(m_sinkFilter.Get(), L"Frame sink"), ExitFailed, L"cannot add the frame sink")) return;
    if (!Check(m_graph->ConnectDirect(m_tail.Get(), static_cast<IPin*>(m_sink->GetPin(0)), nullptr), ExitFailed,
               L"cannot connect the frame sink"))
        return;
    m_format = m_sink->Format();
}

std::vector<Recorder::Snapshot> HostRun::PlanSnapshots() {
    std::vector<Recorder::Snapshot> plan;
    auto add = [&](LONG index) {
        for (const Recorder::Snapshot& s : plan)
            if (s.index == index) return;
        plan.push_back({index, {}, false});
    };
    for (const SnapshotPick& pick : m_options.snapshots) {
        switch (pick.kind) {
        case SnapshotPick::First: add(0); break;
        case SnapshotPick::Last: add(-1); break;
        case SnapshotPick::Middle:
            if (m_totalFrames > 0) add((m_totalFrames - 1) / 2);
            else WriteLine(Stream::Err, L"kfhost: the video does not say its length: no middle snapshot");
            break;
        case SnapshotPick::Number:
            if (m_totalFrames > 0 && pick.number > m_totalFrames) {
                m_outcome.Fail(ExitUsage, L"--snapshots: frame " + std::to_wstring(pick.number) +
                                              L" is past the end (the video has " + std::to_wstring(m_totalFrames) +
                                              L" frames)");
                return {};
            }
            add(pick.number - 1);
            break;
        }
    }
    return plan;
}

void HostRun::Stream() {
    kf::ComPtr<IMediaControl> control;
    kf::ComPtr<IMediaEvent> events;
    if (!Check(m_graph.As(control), ExitFailed, L"the filter graph has no IMediaControl") ||
        !Check(m_graph->QueryInterface(IID_IMediaEvent, events.PutVoid()), ExitFailed, L"the filter graph has no IMediaEvent"))
        return;
    LARGE_INTEGER start, now, lastShown = {};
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
    bool progressShown = false;
    std::wstring streamError;
    for (;;) {
        const DWORD waited = WaitForSingleObject(m_sink->DoneEvent(), 200);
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
        if (waited == WAIT_OBJECT_0 || !streamError.empty()) break;
        if (g_interrupted) {
            streamError = L"interrupted";
            break;
        }
        QueryPerformanceCounter(&now);
        const double elapsed = Seconds(start, now);
        if (!m_options.quiet && elapsed >= 1.0 && (!progressShown || Seconds(lastShown, now) >= 0.5)) {
            const LONG done = m_sink->FramesReceived();
            std::wstring line = L"\rframe " + std::to_wstring(done);
            if (m_totalFrames > 0) line += L" of " + std::to_wstring(m_totalFrames);
            line += Format(L", %.1f frames a second   ", done / elapsed);
            Write(Stream::Err, line);
            progressShown = true;
            lastShown = now;
        }
    }
    QueryPerformanceCounter(&now);
    m_seconds = Seconds(start, now);
    control->Stop();
    if (progressShown) Write(Stream::Err, L"\n");
    m_framesDone = m_sink->FramesReceived();
    std::wstring message;
    if (FAILED(m_sink->Failure(&message))) m_outcome.Fail(ExitFailed, message);
    if (!streamError.empty()) m_outcome.Fail(ExitFailed, streamError);
    if (!m_outcome.Failed() && m_framesDone == 0) m_outcome.Fail(ExitFailed, L"no frame arrived");
}

void HostRun::WriteOutputs(AviWriter* avi, Recorder* recorder) {
    std::vector<std::unique_ptr<PendingFile>> pngs;
    for (Recorder::Snapshot& s : recorder->Snapshots()) {
        const LONG index = s.index < 0 ? recorder->LastIndex() : s.index;
        if (!s.taken) {
            m_outcome.Fail(ExitFailed, L"frame " + std::to_wstring(index + 1) + L" never arrived (the video has " +
                                           std::to_wstring(m_framesDone) + L" frames): no snapshot of it");
            return;
        }
        // "last" may be a frame also asked for by number.
        bool duplicate = false;
        for (const auto& p : pngs) duplicate |= p->FinalPath() == SnapshotPath(m_options.output, index + 1);
        if (duplicate) continue;
        pngs.push_back(std::make_unique<PendingFile>(SnapshotPath(m_options.output, index + 1)));
        std::wstring error;
        if (FAILED(WritePng(*pngs.back(), m_format, s.pixels.data(), &error))) {
            m_outcome.Fail(ExitFailed, error);
            return;
        }
    }
    std::wstring error;
    if (FAILED(avi->Finish(&error))) {
        m_outcome.Fail(ExitFailed, error);
        return;
    }
    m_written.push_back(m_options.output);
    for (const auto& png : pngs) {
        const DWORD failure = png->Commit();
        if (failure) {
            m_outcome.Fail(ExitFailed, L"cannot move " + png->TempPath() + L" to " + png->FinalPath() + L": " +
                                           ErrorText(HRESULT_FROM_WIN32(failure)));
            return;
        }
        m_written.push_back(png->FinalPath());
    }
}

int HostRun::Run() {
    if (!m_options.input.empty() && _wcsicmp(FullPath(m_options.input).c_str(), FullPath(m_options.output).c_str()) == 0)
        m_outcome.Fail(ExitUsage, L"the output " + m_options.output + L" would overwrite the input");
    if (IsFolder(m_options.output)) m_outcome.Fail(ExitUsage, L"the output " + m_options.output + L" is a folder");
    if (!m_outcome.Failed())
        Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, m_graph.PutVoid()),
              ExitFailed, L"the system's filter graph manager is not available");
    if (!m_outcome.Failed()) BuildSource();
    if (!m_outcome.Failed()) AddFilters();
    if (!m_outcome.Failed()) AddSink();
    std::vector<Recorder::Snapshot> plan;
    if (!m_outcome.Failed()) plan = PlanSnapshots();
    if (!m_outcome.Failed() && m_totalFrames > 0 &&
        static_cast<ULONGLONG>(m_totalFrames) * m_format.FrameBytes() > AviWriter::kMaxFrameBytes)
        m_outcome.Fail(ExitFailed, std::to_wstring(m_totalFrames) + L" frames of " + std::to_wstring(m_format.width) +
                                       L"x" + std::to_wstring(m_format.height) + L" are more than one AVI file written "
                                       L"with the AVI file services can hold (" +
                                       std::to_wstring(AviWriter::kMaxFrameBytes >> 20) +
                                       L" MiB of frames); process a shorter piece");
    // A folder in the way of an output would only show when the outputs are moved into place,
    // after the work; say so now.
    for (const Recorder::Snapshot& snap : plan) {
        const LONG index = snap.index >= 0 ? snap.index : m_totalFrames - 1;
        if (index >= 0 && IsFolder(SnapshotPath(m_options.output, index + 1)))
            m_outcome.Fail(ExitUsage, L"the snapshot " + SnapshotPath(m_options.output, index + 1) + L" is a folder");
    }
    AviWriter avi(m_options.output);
    if (!m_outcome.Failed()) {
        std::wstring error;
        if (FAILED(avi.Open(m_format, &error))) m_outcome.Fail(ExitFailed, error);
    }
    if (!m_outcome.Failed()) {
        m_recorder = std::make_unique<Recorder>(&avi, m_format, std::move(plan));
        m_sink->SetHandler(m_recorder.get());
        Stream();
    }
    if (!m_outcome.Failed()) WriteOutputs(&avi, m_recorder.get());
    // Take the graph apart before the recorder and the writer go.
    if (m_graph) {
        kf::ComPtr<IMediaControl> control;
        if (SUCCEEDED(m_graph.As(control))) control->Stop();
    }
    m_tail.Reset();
    m_sinkFilter.Reset();
    m_graph.Reset();

    if (m_outcome.Failed()) {
        WriteLine(Stream::Err, L"kfhost: " + m_outcome.Get().message);
        return m_outcome.Get().exit;
    }
    if (!m_options.quiet) {
        const double perFrame = m_seconds / m_framesDone;
        WriteLine(Stream::Out, L"kfhost: " + std::to_wstring(m_framesDone) + L" frames of " +
                                   std::to_wstring(m_format.width) + L"x" + std::to_wstring(m_format.height) +
                                   L" through " + ChainText(m_options.chain) +
                                   Format(L" in %.2f s: %.2f ms a frame, %.1f frames a second", m_seconds,
                                          perFrame * 1000.0, m_framesDone / m_seconds));
        for (const std::wstring& path : m_written) WriteLine(Stream::Out, L"wrote " + path);
    }
    return ExitOk;
}

}  // namespace

int RunHost(const HostOptions& options) {
    HostRun run(options);
    return run.Run();
}

}  // namespace host
