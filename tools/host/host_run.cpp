// The host's run: graph building, the filters' configuration, the streaming loop with its
// progress line, and the outputs. Every failure becomes one message and an exit status, and
// the outputs reach their final names only after everything has succeeded.
#include "host_run.h"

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
namespace {

const LONG kClipWidth = 720, kClipHeight = 480;
const REFERENCE_TIME kClipFrameTime = 333333;  // 30 frames a second
// Sizes no real video has; a header claiming more is damaged or hostile.
const LONG kMaxSide = 16384;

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

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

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

// A codec's name for messages, from a media subtype's FOURCC.
std::wstring CodecName(const AM_MEDIA_TYPE& mt) {
    const std::wstring fourcc = DescribeVideoType(mt);
    std::wstring upper;
    for (wchar_t c : fourcc) upper += static_cast<wchar_t>(towupper(c));
    struct Known {
        const wchar_t* fourcc;
        const wchar_t* name;
    };
    static const Known kKnown[] = {
        {L"H264", L"H.264"}, {L"AVC1", L"H.264"}, {L"X264", L"H.264"}, {L"HEVC", L"H.265"}, {L"H265", L"H.265"},
        {L"HVC1", L"H.265"}, {L"HEV1", L"H.265"}, {L"MJPG", L"Motion JPEG"}, {L"VP80", L"VP8"}, {L"VP90", L"VP9"},
        {L"AV01", L"AV1"},   {L"MP4V", L"MPEG-4 part 2"}, {L"XVID", L"MPEG-4 part 2"}, {L"FMP4", L"MPEG-4 part 2"},
    };
    for (const Known& k : kKnown)
        if (upper == k.fourcc) return k.name;
    return fourcc;
}

// Whether this program runs under Wine, and if so which of GStreamer's plugin packages its
// architecture lacks (Wine's splitters and decoders run on them).
std::wstring MissingGStreamerPackages() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version")) return L"";
#ifdef _WIN64
    const std::wstring dir = L"Z:\\usr\\lib\\x86_64-linux-gnu\\gstreamer-1.0\\";
    const std::wstring arch = L":amd64";
#else
    const std::wstring dir = L"Z:\\usr\\lib\\i386-linux-gnu\\gstreamer-1.0\\";
    const std::wstring arch = L":i386";
#endif
    if (!IsFolder(L"Z:\\usr\\lib")) return L"";  // not a system laid out as expected: no guess
    struct Package {
        const wchar_t* file;
        const wchar_t* name;
    };
    static const Package kPackages[] = {
        {L"libgstplayback.so", L"gstreamer1.0-plugins-base"},
        {L"libgstavi.so", L"gstreamer1.0-plugins-good"},
        {L"libgstlibav.so", L"gstreamer1.0-libav"},
    };
    std::wstring missing;
    for (const Package& p : kPackages)
        if (!Exists(dir + p.file)) missing += (missing.empty() ? L"" : L" ") + std::wstring(p.name) + arch;
    return missing;
}

std::wstring GStreamerHint() {
    const std::wstring missing = MissingGStreamerPackages();
    if (missing.empty()) return L"";
    return L" (under Wine the system's splitters and decoders run on GStreamer's plugins, and these are "
           L"missing for this program's architecture: " + missing + L")";
}

// The first unconnected output pin of any filter in the graph whose first type has this
// major type, with that type.
kf::ComPtr<IPin> FreeOutput(IGraphBuilder* graph, const GUID& major, CMediaType* type) {
    kf::ComPtr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.Put()))) return {};
    for (;;) {
        kf::ComPtr<IBaseFilter> filter;
        if (filters->Next(1, filter.Put(), nullptr) != S_OK) return {};
        kf::ComPtr<IPin> pin = FindPinWhere(filter.Get(), PINDIR_OUTPUT, [&](IPin* p) {
            kf::ComPtr<IPin> peer;
            if (SUCCEEDED(p->ConnectedTo(peer.Put()))) return false;
            kf::ComPtr<IEnumMediaTypes> types;
            MediaTypeHolder held;
            if (FAILED(p->EnumMediaTypes(types.Put())) || types->Next(1, &held.mt, nullptr) != S_OK || !held.mt ||
                held.mt->majortype != major)
                return false;
            if (type) type->Set(*held.mt);
            return true;
        });
        if (pin) return pin;
    }
}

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

void HostRun::CheckOutputs() {
    const std::wstring& output = m_options.output;
    if (!m_options.input.empty() && _wcsicmp(FullPath(m_options.input).c_str(), FullPath(output).c_str()) == 0) {
        m_outcome.Fail(ExitUsage, L"the output " + output + L" would overwrite the input");
        return;
    }
    if (IsFolder(output)) {
        m_outcome.Fail(ExitUsage, L"the output " + output + L" is a folder");
        return;
    }
    const int removed = RemoveStalePartials(output);
    if (removed > 0)
        Warn(L"removed " + std::to_wstring(removed) + L" unfinished file" + (removed > 1 ? L"s" : L"") +
             L" left by a run that was stopped");
    if (!m_options.overwrite && Exists(output))
        m_outcome.Fail(ExitUsage, output + L" exists; use -y (--overwrite) to replace it");
}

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
        m_promised = clip->Frames();
        m_promiseExact = true;
        m_rate = AviRate{30, 1};
        return;
    }
    OpenFile();
}

void HostRun::OpenFile() {
    const std::wstring& path = m_options.input;
    // Read the file ourselves first: a missing or unreadable file, a folder, or an AVI file
    // whose header is damaged gets its own message before any system component sees it.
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
    if (got == 0) {
        m_outcome.Fail(ExitInput, path + L" is empty");
        return;
    }
    m_isAvi = got == sizeof(header) && memcmp(header, "RIFF", 4) == 0 && memcmp(header + 8, "AVI ", 4) == 0;
    if (m_isAvi) {
        std::wstring why;
        const AviRead r = ReadAviInfo(path, &m_avi, &why);
        if (r == AviRead::Unreadable) {
            m_outcome.Fail(ExitInput, L"cannot read " + path + L": " + why);
            return;
        }
        if (r == AviRead::NotAvi) {
            m_outcome.Fail(ExitInput, path + L" is a damaged AVI file: " + why);
            return;
        }
        if (!m_avi.hasVideo) {
            m_outcome.Fail(ExitInput, path + L" has no video stream");
            return;
        }
        // Sizes the header claims are checked against the file and sane limits before any
        // splitter trusts them.
        const long long width = m_avi.width, height = m_avi.height < 0 ? -static_cast<long long>(m_avi.height) : m_avi.height;
        const std::wstring claim = L"its header claims " + std::to_wstring(m_avi.width) + L"x" + std::to_wstring(height) +
                                   L" pictures";
        if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
            m_outcome.Fail(ExitInput, path + L" is a damaged AVI file: " + claim + L" (the most this host takes is " +
                                          std::to_wstring(kMaxSide) + L"x" + std::to_wstring(kMaxSide) + L")");
            return;
        }
        if (m_avi.Uncompressed()) {
            const unsigned long long bits = m_avi.bitCount ? m_avi.bitCount : 24;
            const unsigned long long frameBytes = ((width * bits + 31) / 32) * 4 * static_cast<unsigned long long>(height);
            if (frameBytes > m_avi.fileSize) {
                m_outcome.Fail(ExitInput, path + L" is a damaged AVI file: " + claim + L" of " +
                                              std::to_wstring(frameBytes) + L" bytes each, more than the whole file (" +
                                              std::to_wstring(m_avi.fileSize) + L" bytes)");
                return;
            }
        }
        m_promised = static_cast<LONG>(std::min<uint32_t>(m_avi.PromisedFrames(), 0x7fffffff));
        m_promiseExact = m_promised > 0;
        if (m_avi.rate && m_avi.scale) {
            const unsigned long long g = [](unsigned long long a, unsigned long long b) {
                while (b) { const unsigned long long t = a % b; a = b; b = t; }
                return a;
            }(m_avi.rate, m_avi.scale);
            m_rate = AviRate{static_cast<DWORD>(m_avi.rate / g), static_cast<DWORD>(m_avi.scale / g)};
        }
    }

    // The system picks the source for the file; the first connection below then finds the
    // splitter and the decoders that give the first filter RGB24.
    kf::ComPtr<IBaseFilter> source;
    const HRESULT added = m_graph->AddSourceFilter(path.c_str(), L"Source", source.Put());
    if (FAILED(added)) {
        m_outcome.Fail(ExitInput, L"the system cannot open " + path + L" as a video: " + ErrorText(added) + GStreamerHint());
        return;
    }
    m_tail = FirstPin(source.Get(), PINDIR_OUTPUT);
    if (!m_tail) {
        m_outcome.Fail(ExitFailed, L"the system's source for " + path + L" has no output");
        return;
    }
    m_decodeFirst = true;
}

// Connects the chain's tail to `in`: directly with the video's type, or, for the first
// connection from a file, through whatever splitter and decoders the system has.
bool HostRun::ConnectNext(IPin* in, const std::wstring& title) {
    if (!m_decodeFirst) {
        return Check(m_graph->ConnectDirect(m_tail.Get(), in, &m_sourceType), ExitFailed, L"cannot connect " + title);
    }
    m_decodeFirst = false;
    const std::wstring& path = m_options.input;
    const HRESULT hr = m_graph->Connect(m_tail.Get(), in);
    if (FAILED(hr)) {
        CMediaType video;
        if (m_isAvi) {
            // The header names the codec even where no splitter gets as far as offering it.
            video.subtype.Data1 = m_avi.compression;
            const std::wstring codec = m_avi.Uncompressed() ? L"uncompressed " + std::to_wstring(m_avi.bitCount) + L"-bit RGB"
                                                            : CodecName(video);
            m_outcome.Fail(ExitNoDecoder, L"no decoder for " + codec + L" video in this system: " + path +
                                              L"; " + ErrorText(hr) + GStreamerHint());
        } else if (FreeOutput(m_graph.Get(), MEDIATYPE_Video, &video))
            m_outcome.Fail(ExitNoDecoder, L"no decoder for " + CodecName(video) + L" video in this system: " + path +
                                              L"; " + ErrorText(hr) + GStreamerHint());
        else
            m_outcome.Fail(ExitInput, L"the system finds no video it can decode in " + path + L"; " + ErrorText(hr) +
                                          GStreamerHint());
        return false;
    }
    if (FAILED(in->ConnectionMediaType(&m_sourceType)) || !ReadRgb24Format(m_sourceType, &m_format)) {
        m_outcome.Fail(ExitFailed, title + L" connected with a type that is not RGB24");
        return false;
    }
    if (m_format.width > kMaxSide || m_format.height > kMaxSide) {
        m_outcome.Fail(ExitInput, path + L": the decoded pictures are " + std::to_wstring(m_format.width) + L"x" +
                                      std::to_wstring(m_format.height) + L", more than the " +
                                      std::to_wstring(kMaxSide) + L"x" + std::to_wstring(kMaxSide) + L" this host takes");
        return false;
    }
    if (!m_isAvi) {
        m_rate = RateForFrameTime(m_format.frameTime);
        // The length from the duration, where the upstream pin says it.
        kf::ComPtr<IPin> upstream;
        kf::ComPtr<IMediaSeeking> seeking;
        LONGLONG duration = 0;
        if (m_format.frameTime > 0 && SUCCEEDED(in->ConnectedTo(upstream.Put())) && SUCCEEDED(upstream.As(seeking)) &&
            SUCCEEDED(seeking->GetDuration(&duration)) && duration > 0)
            m_promised = static_cast<LONG>(std::min<LONGLONG>((duration + m_format.frameTime / 2) / m_format.frameTime,
                                                              0x7fffffff));
    }
    return true;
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
        if (!ConnectNext(in.Get(), title)) return;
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
    // The recorder is set up once the connected format is known.
    HRESULT hr = S_OK;
    m_sink = new CFrameSink(nullptr, &hr);
    m_sinkFilter = kf::ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(m_sink));
    if (!Check(hr, ExitFailed, L"cannot make the frame sink")) return;
    if (!Check(m_graph->AddFilter(m_sinkFilter.Get(), L"Frame sink"), ExitFailed, L"cannot add the frame sink")) return;
    if (!ConnectNext(static_cast<IPin*>(m_sink->GetPin(0)), L"the frame sink")) return;
    m_format = m_sink->Format();
}

// The input's audio, decoded to PCM by whatever the system has, into a sink of its own.
void HostRun::AddAudio() {
    if (m_options.input.empty()) return;
    CMediaType audioType;
    kf::ComPtr<IPin> audio = FreeOutput(m_graph.Get(), MEDIATYPE_Audio, &audioType);
    if (!audio) {
        if (m_isAvi && m_avi.audioStreams > 0) Warn(L"the audio of " + m_options.input + L" is not kept: no splitter offers it");
        return;
    }
    if (!m_options.keepAudio) return;
    HRESULT hr = S_OK;
    m_audioSink = new CFrameSink(nullptr, &hr, true);
    m_audioFilter = kf::ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(m_audioSink));
    if (FAILED(hr) || FAILED(m_graph->AddFilter(m_audioFilter.Get(), L"Audio sink"))) {
        m_audioSink = nullptr;
        m_audioFilter.Reset();
        Warn(L"the audio is not kept: cannot make its sink");
        return;
    }
    const HRESULT connected = m_graph->Connect(audio.Get(), static_cast<IPin*>(m_audioSink->GetPin(0)));
    if (FAILED(connected)) {
        m_graph->RemoveFilter(m_audioFilter.Get());
        m_audioSink = nullptr;
        m_audioFilter.Reset();
        Warn(L"the audio (" + FourccText(audioType.subtype.Data1) + L") is not kept: the system has no decoder that gives PCM for it; " +
             ErrorText(connected));
    }
}

// The piece of the input to write, in frames.
void HostRun::PlanRange() {
    const REFERENCE_TIME frameTime = m_rate.rate ? static_cast<REFERENCE_TIME>(10000000.0 * m_rate.scale / m_rate.rate) : 0;
    if ((m_options.start > 0 || m_options.duration > 0) && frameTime <= 0) {
        m_outcome.Fail(ExitUsage, L"--start and --duration need a video that says its frame rate");
        return;
    }
    auto frames = [&](REFERENCE_TIME t) {
        return static_cast<LONG>(std::min<double>(std::floor(t * static_cast<double>(m_rate.rate) /
                                                             (10000000.0 * m_rate.scale) + 0.5), 0x7fffffff));
    };
    m_first = m_options.start > 0 ? frames(m_options.start) : 0;
    m_count = m_options.duration > 0 ? std::max<LONG>(1, frames(m_options.duration)) : 0;
    if (m_promiseExact && m_first >= m_promised) {
        m_outcome.Fail(ExitUsage, L"--start is past the end (the video has " + std::to_wstring(m_promised) + L" frames)");
        return;
    }
    if (m_promised > 0) m_expected = m_count > 0 ? std::min(m_count, m_promised - m_first) : m_promised - m_first;
    else m_expected = m_count;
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
            if (m_expected > 0) add((m_expected - 1) / 2);
            else Warn(L"the video does not say its length: no middle snapshot");
            break;
        case SnapshotPick::Number:
            if (m_promiseExact && m_expected > 0 && pick.number > m_expected) {
                m_outcome.Fail(ExitUsage, L"--snapshots: frame " + std::to_wstring(pick.number) +
                                              L" is past the end (the video has " + std::to_wstring(m_expected) +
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

void HostRun::WriteOutputs(AviWriter* avi, Recorder* recorder) {
    std::vector<std::unique_ptr<PendingFile>> pngs;
    for (Recorder::Snapshot& s : recorder->Snapshots()) {
        const LONG index = s.index < 0 ? recorder->LastIndex() : s.index;
        if (!s.taken && (!m_promiseExact || (m_options.acceptPartial && !m_partialNote.empty()))) {
            Warn(L"no snapshot of frame " + std::to_wstring(index + 1) + L": the input ended after " +
                 std::to_wstring(m_framesWritten) + L" frames");
            continue;
        }
        if (!s.taken) {
            m_outcome.Fail(ExitFailed, L"frame " + std::to_wstring(index + 1) + L" never arrived (the video has " +
                                           std::to_wstring(m_framesWritten) + L" frames): no snapshot of it");
            return;
        }
        // "last" may be a frame also asked for by number.
        bool duplicate = false;
        for (const auto& p : pngs) duplicate |= p->FinalPath() == SnapshotPath(m_options.output, index + 1);
        if (duplicate) continue;
        const std::wstring path = SnapshotPath(m_options.output, index + 1);
        if (!m_options.overwrite && Exists(path)) {
            m_outcome.Fail(ExitUsage, path + L" exists; use -y (--overwrite) to replace it");
            return;
        }
        pngs.push_back(std::make_unique<PendingFile>(path));
        if (const DWORD failure = pngs.back()->Create()) {
            m_outcome.Fail(IsDiskFull(failure) ? ExitDiskFull : ExitFailed, CreateFailureText(path, failure));
            return;
        }
        pngs.back()->Close();
        std::wstring error;
        const HRESULT written = WritePng(*pngs.back(), m_format, s.pixels.data(), &error);
        if (FAILED(written)) {
            // The imaging services do not always pass the system's error on: a volume left
            // with less room than one more frame is taken as the reason.
            ULARGE_INTEGER room = {};
            const std::wstring folder = FullPath(path).substr(0, FullPath(path).find_last_of(L"\\/") + 1);
            const bool noRoom = GetDiskFreeSpaceExW(folder.c_str(), &room, nullptr, nullptr) &&
                                room.QuadPart < m_format.FrameBytes() + (64u << 10);
            if ((HRESULT_FACILITY(written) == FACILITY_WIN32 && IsDiskFull(HRESULT_CODE(written))) || noRoom)
                m_outcome.Fail(ExitDiskFull, L"cannot write the snapshot " + path + L": the disk is full");
            else
                m_outcome.Fail(ExitFailed, error);
            return;
        }
    }
    std::wstring error;
    if (FAILED(avi->Finish(m_options.overwrite, &error))) {
        m_outcome.Fail(error.find(L"the disk is full") != std::wstring::npos ? ExitDiskFull
                       : error.find(L"exists") != std::wstring::npos || error.find(L"appeared") != std::wstring::npos
                           ? ExitUsage
                           : ExitFailed,
                       error);
        return;
    }
    m_written.push_back(m_options.output);
    for (const auto& png : pngs) {
        const DWORD failure = png->Commit(m_options.overwrite);
        if (failure) {
            m_outcome.Fail(ExitFailed, L"cannot move " + png->TempPath() + L" to " + png->FinalPath() + L": " +
                                           ErrorText(HRESULT_FROM_WIN32(failure)));
            return;
        }
        m_written.push_back(png->FinalPath());
    }
}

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

}  // namespace

int RunHost(const HostOptions& options) {
    HostRun run(options);
    return run.Run();
}

}  // namespace host
