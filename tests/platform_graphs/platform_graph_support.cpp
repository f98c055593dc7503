// The platform-graph tests' shared pieces: see platform_graph_support.h.
#include "platform_graph_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "band_layout.h"
#include "flip_mode.h"
#include "flip_settings.h"
#include "stamp_mode.h"
#include "stamp_settings.h"
#include "video_type.h"

namespace kftest {

// Builds playback graphs filter by filter around one filter under test and checks the frames that
// filter puts out. A build connects the pins explicitly, puts a Sample Grabber behind our filter
// when the chain has a renderer, and keeps the picture layout read from the live connection. The
// grabber then hands samples to FrameChecker on the streaming thread, while the test thread runs,
// seeks and waits through PlatformGraph. The two threads share the checker's frame list under a
// mutex, plus a few atomics and an event. A build must succeed before the control, seek and event
// calls, because they use interface pointers that it fills in.
const CLSID CLSID_SampleGrabberFilter = {0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
const CLSID CLSID_NullRendererFilter = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

void Say(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

std::string Hex(HRESULT hr) {
    // "0x", eight digits and the terminating null take 11 of the 16 characters. The cast gives %lX
    // the unsigned type it expects, so a failure code prints as 0x80004005 and not as a negative
    // number.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// ---- Settings from the environment

std::wstring ClipPath() {
    const char* unixPath = std::getenv("KF_GRAPHS_CLIP");
    if (!unixPath || !*unixPath) return std::wstring();
    std::wstring path;
    // Only an absolute Unix path gets the drive: "/tmp/a.avi" becomes "Z:\tmp\a.avi", while a
    // relative path only has its slashes turned.
    if (unixPath[0] == '/') path = L"Z:";
    // Each byte becomes one wide character. Going through unsigned char keeps bytes above 0x7f
    // from being sign-extended into values such as 0xffe9.
    for (const char* c = unixPath; *c; ++c)
        path += *c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return path;
}

int ClipFrames() { return kftest::EnvCount("KF_GRAPHS_CLIP_FRAMES", 0); }
int Cycles(int fallback) { return kftest::EnvCount("KF_GRAPHS_CYCLES", fallback); }
int Rounds(int fallback) { return kftest::EnvCount("KF_GRAPHS_ROUNDS", fallback); }

uint32_t Seed() {
    const int given = kftest::EnvCount("KF_GRAPHS_SEED", 0);
    if (given > 0) return static_cast<uint32_t>(given);
    // The mask keeps the number positive as an int, so a printed seed can be given back through
    // the environment, where only values above 0 count as given. For the same reason a result of 0
    // is replaced by 1.
    const uint32_t seed = (GetTickCount() ^ (GetCurrentProcessId() << 16)) & 0x7fffffff;
    return seed ? seed : 1;
}

// ---- The picture model

void FillModel(int frame, BYTE* buffer, const kftest::FrameLayout& layout) {
    // Clears the padding at the end of each row too, which the pixel loop does not reach when the
    // stride is larger than three bytes per pixel.
    std::memset(buffer, 0, static_cast<size_t>(layout.imageBytes));
    for (int y = 0; y < layout.height; ++y) {
        // y counts from the top of the picture, while a bottom-up buffer stores the last row
        // first. With height 240, row y = 0 lies at buffer row 239, or at 0 when the layout is
        // top-down.
        BYTE* row = buffer + static_cast<size_t>(layout.topDown ? y : layout.height - 1 - y) * layout.stride;
        for (int x = 0; x < layout.width; ++x) {
            // RGB24 in memory is ordered blue, green, red.
            row[3 * x + 0] = ModelBlue(frame);
            row[3 * x + 1] = static_cast<BYTE>(y);
            row[3 * x + 2] = static_cast<BYTE>(x);
        }
    }
}

const char* FilterName(FilterKind kind) { return kind == FilterKind::Stamp ? "stamp" : "flip"; }
const char* ModuleFile(FilterKind kind) { return kind == FilterKind::Stamp ? "korvane.ax" : "flip.ax"; }

const kftest::FilterModule& ModuleOf(FilterKind kind) {
    return kind == FilterKind::Stamp ? kftest::StampModule() : kftest::FlipModule();
}

HRESULT Configure(IBaseFilter* filter, FilterKind kind, int32_t width, int32_t height) {
    if (kind == FilterKind::Stamp) {
        kf::ComPtr<IStampSettings> settings;
        KF_RETURN_IF_FAILED(filter->QueryInterface(IID_IStampSettings, settings.PutVoid()));
        return settings->SetFormat(width, height, StampFrameCount);
    }
    kf::ComPtr<IFlipSettings> settings;
    KF_RETURN_IF_FAILED(filter->QueryInterface(IID_IFlipSettings, settings.PutVoid()));
    return settings->SetFormat(width, height, FlipMirror);
}

// ---- FrameChecker

FrameChecker::FrameChecker(FilterKind kind, const kftest::FrameLayout& layout, int frames)
    : m_kind(kind), m_layout(layout), m_frames(frames), m_armed(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // Room for 4096 frames up front means push_back in SampleCB need not allocate on the streaming
    // thread in passes up to that length; clear() in StartPass keeps the capacity.
    m_pass.reserve(4096);
}

// Hands out the pointer without AddRef because the counts are constants that control no lifetime.
// The owner must keep the checker alive until the grabber has let go of it, which
// PlatformGraph::Release arranges by clearing the callback.
STDMETHODIMP FrameChecker::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
        *ppv = static_cast<ISampleGrabberCB*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Works in three steps: the size, then the frame number from the top row's blue, then every pixel
// against the model of that frame. The frame stays -1 if one of the first two steps fails; after
// that it is set even when a pixel turns out wrong, so the caller can still record which frame
// came.
std::string FrameChecker::Judge(const BYTE* data, long length, int& frame) const {
    std::ostringstream why;
    const kftest::FrameLayout& l = m_layout;
    frame = -1;
    if (!data || length != l.imageBytes) {
        why << "a sample of " << length << " bytes, not " << l.imageBytes;
        return why.str();
    }
    // The top row is never in the stamp's band and mirroring keeps its blue.
    const BYTE* top = data + static_cast<size_t>(l.topDown ? 0 : l.height - 1) * l.stride;
    // Blue is 5 times the frame number: 35 gives frame 7, 37 is no multiple of 5 and is refused,
    // and 35 is refused too if the clip has only 7 frames.
    if (top[0] % 5 != 0 || top[0] / 5 >= m_frames) {
        why << "blue " << int{top[0]} << " names no frame of the clip";
        return why.str();
    }
    frame = top[0] / 5;
    const int bandRows = m_kind == FilterKind::Stamp ? kf::BandHeight(l.height) : 0;
    long stamped = 0;
    for (int y = 0; y < l.height; ++y) {
        const BYTE* row = data + static_cast<size_t>(l.topDown ? y : l.height - 1 - y) * l.stride;
        for (int x = 0; x < l.width; ++x) {
            const BYTE* p = row + 3 * x;
            // A mirrored pixel is compared with the model column it came from. At width 320,
            // output x = 0 must hold column 319, whose red is 319 & 0xff = 63.
            const int modelX = m_kind == FilterKind::Flip ? l.width - 1 - x : x;
            if (p[0] == ModelBlue(frame) && p[1] == static_cast<BYTE>(y) && p[2] == static_cast<BYTE>(modelX)) continue;
            // Differences inside the band are expected from the stamp, so they are counted and not
            // reported. For the flip bandRows is 0, the condition is never true, and the first
            // differing pixel fails the frame.
            if (y >= l.height - bandRows) {
                ++stamped;
                continue;
            }
            why << "frame " << frame << ": pixel (" << x << ", " << y << ") is (b " << int{p[0]} << ", g " << int{p[1]}
                << ", r " << int{p[2]} << "), not (b " << int{ModelBlue(frame)} << ", g " << (y & 0xff) << ", r "
                << (modelX & 0xff) << ")" << (m_kind == FilterKind::Flip ? " as mirrored" : "");
            return why.str();
        }
    }
    // A band equal to the model everywhere means the picture passed through without a stamp, which
    // the pixel loop alone would accept.
    if (bandRows > 0 && stamped == 0) {
        why << "frame " << frame << ": nothing stamped in the caption band";
        return why.str();
    }
    return std::string();
}

// Runs on the streaming thread for each sample. It returns S_OK even for a wrong frame, so the
// stream goes on and the test reads the verdict later from Wrong() and FirstWrong().
STDMETHODIMP FrameChecker::SampleCB(double, IMediaSample* sample) {
    BYTE* data = nullptr;
    // A missing sample or a failed GetPointer becomes a null pointer, which Judge reports as a
    // wrong sample.
    if (!sample || FAILED(sample->GetPointer(&data))) data = nullptr;
    int frame = -1;
    const std::string wrong = Judge(data, sample ? sample->GetActualDataLength() : 0, frame);
    ++m_total;
    {
        // Judging every pixel is done before the lock is taken, so the test thread waits only for
        // these short list updates.
        std::lock_guard<std::mutex> lock(m_mutex);
        // An unidentified sample is recorded as -1, so the list still has one entry per sample in
        // order of arrival.
        m_pass.push_back(frame);
        if (!wrong.empty()) {
            ++m_wrong;
            if (m_firstWrong.empty()) m_firstWrong = wrong;
        }
    }
    // The event is set after the frame is in the list, so a thread woken by WaitArmed finds it in
    // PassFrames. The check for frame >= 0 matters because -1 also means disarmed, and an
    // unidentified sample would otherwise match it.
    if (frame >= 0 && frame == m_armedFor.load()) SetEvent(m_armed);
    return S_OK;
}

STDMETHODIMP FrameChecker::BufferCB(double, BYTE*, long) { return S_OK; }

// Clears only the frame list. The totals, the first error text and the armed frame carry on across
// passes.
void FrameChecker::StartPass() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pass.clear();
}

std::vector<int> FrameChecker::PassFrames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pass;
}

void FrameChecker::ArmFor(int frame) {
    // The reset comes before the new number is stored. In the other order the awaited frame could
    // arrive in between and its signal would be erased. The event is manual-reset, so it stays set
    // until the next ArmFor.
    ResetEvent(m_armed);
    m_armedFor = frame;
}

bool FrameChecker::WaitArmed(DWORD timeoutMs) const { return WaitForSingleObject(m_armed, timeoutMs) == WAIT_OBJECT_0; }

std::string FrameChecker::FirstWrong() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firstWrong;
}

// ---- PlatformGraph

namespace {

// The first pin of the direction that is not connected yet.
kf::ComPtr<IPin> FreePin(IBaseFilter* filter, PIN_DIRECTION direction) {
    kf::ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put())) || !pins) return {};
    kf::ComPtr<IPin> pin;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_DIRECTION dir;
        kf::ComPtr<IPin> peer;
        // Only VFW_E_NOT_CONNECTED counts as free; a connected pin or any other error moves on to
        // the next pin. Callers get an empty pointer when none is left and must test for it.
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == direction &&
            pin->ConnectedTo(peer.Put()) == VFW_E_NOT_CONNECTED)
            return pin;
    }
    return {};
}

}  // namespace

PlatformGraph::~PlatformGraph() { Release(); }

// Keeps the first text only. When BuildFileAndSplitter fails, its caller's KFHG_TRY calls Fail
// again with a vaguer description, which is dropped. A success code passed in is turned into
// E_FAIL, so the result is a failure in every case.
HRESULT PlatformGraph::Fail(HRESULT hr, const std::string& what) {
    if (m_failure.empty()) m_failure = what + ": " + Hex(hr);
    return FAILED(hr) ? hr : E_FAIL;
}

// Returns from the enclosing PlatformGraph method on failure. Success codes other than S_OK pass,
// and the do/while makes the macro one statement, usable under an unbraced if.
#define KFHG_TRY(call, what)                     \
    do {                                         \
        const HRESULT hr_ = (call);              \
        if (FAILED(hr_)) return Fail(hr_, what); \
    } while (0)

HRESULT PlatformGraph::BuildFileAndSplitter(const std::wstring& clip, kf::ComPtr<IPin>& video) {
    KFHG_TRY(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, m_graph.PutVoid()),
             "the filter graph manager");
    kf::ComPtr<IBaseFilter> reader;
    KFHG_TRY(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reader.PutVoid()),
             "File Source (Async)");
    kf::ComPtr<IFileSourceFilter> load;
    KFHG_TRY(reader.As(load), "File Source (Async) IFileSourceFilter");
    // Load has to come before FreePin looks at the reader, which has no output pin until a file is
    // open.
    KFHG_TRY(load->Load(clip.c_str(), nullptr), "File Source (Async) loading the clip");
    KFHG_TRY(m_graph->AddFilter(reader.Get(), L"File Source"), "adding the file source");
    kf::ComPtr<IBaseFilter> splitter;
    KFHG_TRY(CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, splitter.PutVoid()),
             "AVI Splitter");
    KFHG_TRY(m_graph->AddFilter(splitter.Get(), L"AVI Splitter"), "adding the AVI splitter");
    kf::ComPtr<IPin> readerOut = FreePin(reader.Get(), PINDIR_OUTPUT);
    kf::ComPtr<IPin> splitterIn = FreePin(splitter.Get(), PINDIR_INPUT);
    if (!readerOut || !splitterIn) return Fail(E_FAIL, "the file source or the splitter has no pin");
    // ConnectDirect joins exactly these two pins and inserts no converter between them, so the
    // graph holds just the filters the test names, and a format mismatch shows up as a failure.
    KFHG_TRY(m_graph->ConnectDirect(readerOut.Get(), splitterIn.Get(), nullptr), "file source -> AVI splitter");
    // Looked up only after the input is connected, because the splitter creates its output pins
    // from the streams it finds in the file. The first free one is taken; AddTail later refuses it
    // if it does not carry RGB24 video.
    video = FreePin(splitter.Get(), PINDIR_OUTPUT);
    if (!video) return Fail(E_FAIL, "the AVI splitter offers no output pin");
    return S_OK;
}

HRESULT PlatformGraph::BuildFromFile(const std::wstring& clip, IBaseFilter* ours, Renderer renderer, bool clock) {
    kf::ComPtr<IPin> video;
    KFHG_TRY(BuildFileAndSplitter(clip, video), "the file source and the splitter");
    return AddTail(ours, video.Get(), renderer, clock);
}

HRESULT PlatformGraph::BuildFromFileUnrendered(const std::wstring& clip, const std::vector<IBaseFilter*>& chain) {
    kf::ComPtr<IPin> upstream;
    KFHG_TRY(BuildFileAndSplitter(clip, upstream), "the file source and the splitter");
    // This build does not go through AddTail, so there is no grabber and SetCallback returns
    // E_UNEXPECTED. The layout and frame duration also keep their defaults, as only AddTail reads
    // them from a connection.
    KFHG_TRY(m_graph.As(m_control), "IMediaControl");
    KFHG_TRY(m_graph.As(m_seeking), "IMediaSeeking");
    KFHG_TRY(m_graph->QueryInterface(IID_IMediaEvent, m_events.PutVoid()), "IMediaEvent");
    for (IBaseFilter* filter : chain) {
        KFHG_TRY(m_graph->AddFilter(filter, nullptr), "adding a filter of the chain");
        kf::ComPtr<IPin> in = FreePin(filter, PINDIR_INPUT);
        kf::ComPtr<IPin> out = FreePin(filter, PINDIR_OUTPUT);
        if (!in || !out) return Fail(E_FAIL, "a filter of the chain has no free pins");
        KFHG_TRY(m_graph->ConnectDirect(upstream.Get(), in.Get(), nullptr), "linking the chain");
        // The output just found feeds the next filter. For a chain of A and B the links are
        // splitter to A, then A to B, and B's output stays open.
        upstream = out;
    }
    kf::ComPtr<IMediaFilter> timing;
    KFHG_TRY(m_graph.As(timing), "IMediaFilter");
    KFHG_TRY(timing->SetSyncSource(nullptr), "running without a clock");
    return S_OK;
}

HRESULT PlatformGraph::BuildFromSource(IBaseFilter* source, IBaseFilter* ours) {
    KFHG_TRY(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, m_graph.PutVoid()),
             "the filter graph manager");
    KFHG_TRY(m_graph->AddFilter(source, L"Push source"), "adding the push source");
    kf::ComPtr<IPin> out = FreePin(source, PINDIR_OUTPUT);
    if (!out) return Fail(E_FAIL, "the push source has no output pin");
    return AddTail(ours, out.Get(), Renderer::Null, false);
}

HRESULT PlatformGraph::AddTail(IBaseFilter* ours, IPin* upstreamOut, Renderer renderer, bool clock) {
    KFHG_TRY(m_graph.As(m_control), "IMediaControl");
    KFHG_TRY(m_graph.As(m_seeking), "IMediaSeeking");
    KFHG_TRY(m_graph->QueryInterface(IID_IMediaEvent, m_events.PutVoid()), "IMediaEvent");

    KFHG_TRY(m_graph->AddFilter(ours, L"Ours"), "adding our filter");
    kf::ComPtr<IPin> oursIn = FreePin(ours, PINDIR_INPUT);
    kf::ComPtr<IPin> oursOut = FreePin(ours, PINDIR_OUTPUT);
    if (!oursIn || !oursOut) return Fail(E_FAIL, "our filter's pins");
    KFHG_TRY(m_graph->ConnectDirect(upstreamOut, oursIn.Get(), nullptr), "upstream -> our filter");
    AM_MEDIA_TYPE mt{};
    KFHG_TRY(oursIn->ConnectionMediaType(&mt), "our input's media type");
    const VIDEOINFOHEADER* vih = kf::Rgb24VideoInfo(mt);
    const bool rgb = vih != nullptr;
    if (rgb) {
        // A negative biHeight marks a top-down picture: -240 gives a height of 240 with topDown
        // true.
        const LONG height = vih->bmiHeader.biHeight;
        m_layout = kftest::MakeLayout(vih->bmiHeader.biWidth, height < 0 ? -height : height, height < 0);
        // Without a frame time in the header, 400000 units of 100 ns are assumed, which is 40 ms
        // or 25 frames a second.
        m_frameDuration = vih->AvgTimePerFrame > 0 ? vih->AvgTimePerFrame : 400000;
    }
    // The format block from ConnectionMediaType belongs to the caller. The values are copied out
    // and the verdict kept in rgb first, and freeing before the test below releases the block on
    // the failure path too.
    FreeMediaType(mt);
    if (!rgb) return Fail(E_FAIL, "the type on our filter's input is not RGB24 video");

    kf::ComPtr<IBaseFilter> grabber;
    KFHG_TRY(CoCreateInstance(CLSID_SampleGrabberFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              grabber.PutVoid()),
             "Sample Grabber");
    KFHG_TRY(grabber->QueryInterface(IID_ISampleGrabber, m_grabber.PutVoid()), "ISampleGrabber");
    // One-shot mode would end the stream after the first sample, and buffering would copy every
    // sample for no use, since the callback reads the sample directly.
    KFHG_TRY(m_grabber->SetOneShot(FALSE), "ISampleGrabber::SetOneShot");
    KFHG_TRY(m_grabber->SetBufferSamples(FALSE), "ISampleGrabber::SetBufferSamples");
    KFHG_TRY(m_graph->AddFilter(grabber.Get(), L"Sample Grabber"), "adding the Sample Grabber");
    kf::ComPtr<IPin> grabberIn = FreePin(grabber.Get(), PINDIR_INPUT);
    kf::ComPtr<IPin> grabberOut = FreePin(grabber.Get(), PINDIR_OUTPUT);
    if (!grabberIn || !grabberOut) return Fail(E_FAIL, "the Sample Grabber's pins");
    KFHG_TRY(m_graph->ConnectDirect(oursOut.Get(), grabberIn.Get(), nullptr), "our filter -> Sample Grabber");

    kf::ComPtr<IBaseFilter> sink;
    const bool video = renderer == Renderer::Video;
    KFHG_TRY(CoCreateInstance(video ? CLSID_VideoRenderer : CLSID_NullRendererFilter, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IBaseFilter, sink.PutVoid()),
             video ? "Video Renderer" : "Null Renderer");
    KFHG_TRY(m_graph->AddFilter(sink.Get(), video ? L"Video Renderer" : L"Null Renderer"), "adding the renderer");
    kf::ComPtr<IPin> sinkIn = FreePin(sink.Get(), PINDIR_INPUT);
    if (!sinkIn) return Fail(E_FAIL, "the renderer's input pin");
    KFHG_TRY(m_graph->ConnectDirect(grabberOut.Get(), sinkIn.Get(), nullptr), "Sample Grabber -> renderer");

    // Left alone, the graph picks a reference clock when it runs and the renderer holds each
    // sample until its time stamp is due. Setting a null clock removes that wait.
    if (!clock) {
        kf::ComPtr<IMediaFilter> timing;
        KFHG_TRY(m_graph.As(timing), "IMediaFilter");
        KFHG_TRY(timing->SetSyncSource(nullptr), "running without a clock");
    }
    return S_OK;
}

#undef KFHG_TRY

HRESULT PlatformGraph::SetCallback(ISampleGrabberCB* callback) {
    // The 0 selects SampleCB; 1 would select BufferCB. A null callback detaches the current one.
    return m_grabber ? m_grabber->SetCallback(callback, 0) : E_UNEXPECTED;
}

OAFilterState PlatformGraph::State(DWORD timeoutMs, HRESULT* hr) const {
    // The state stays -1 if GetState writes nothing. The HRESULT matters as well, since GetState
    // can succeed with VFW_S_STATE_INTERMEDIATE while the change is still in progress.
    OAFilterState state = -1;
    const HRESULT result = m_control->GetState(static_cast<LONG>(timeoutMs), &state);
    if (hr) *hr = result;
    return state;
}

HRESULT PlatformGraph::SeekToFrame(int frame) {
    // Frame 10 at 400000 units per frame is position 4000000, or 0.4 s. The stop position is left
    // as it was.
    LONGLONG position = static_cast<LONGLONG>(frame) * m_frameDuration;
    return m_seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

void PlatformGraph::DrainEvents() {
    // A timeout of 0 ends the loop as soon as the queue is empty. Draining before a new pass keeps
    // WaitComplete from taking an old EC_COMPLETE for the new one.
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (m_events->GetEvent(&code, &p1, &p2, 0) == S_OK) m_events->FreeEventParams(code, p1, p2);
}

bool PlatformGraph::WaitComplete(DWORD timeoutMs, std::string& why) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        // One deadline covers all events: with 5000 ms, an event after 2000 ms leaves 3000 for the
        // next wait. Past the deadline the unsigned subtraction would wrap to a huge number, hence
        // the 0.
        const long left = now >= deadline ? 0 : static_cast<long>(deadline - now);
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        const HRESULT hr = m_events->GetEvent(&code, &p1, &p2, left);
        // The queue's event can stay signalled while the queue is empty (Wine), so an early
        // E_ABORT only means nothing is there yet.
        if (hr == E_ABORT && GetTickCount64() < deadline) {
            // Gives up the processor briefly, so that repeated early returns do not become a busy
            // loop.
            Sleep(1);
            continue;
        }
        if (hr != S_OK) {
            why = "no EC_COMPLETE within " + std::to_string(timeoutMs) + " ms (" + Hex(hr) + ")";
            return false;
        }
        // Freed before the code is examined, so every path releases the parameters. Reading p1
        // afterwards is fine, because for the error aborts it is a plain HRESULT and not a
        // pointer.
        m_events->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE) return true;
        if (code == EC_USERABORT || code == EC_ERRORABORT || code == EC_ERRORABORTEX) {
            why = "the graph aborted with event " + Hex(code) + ", " + Hex(static_cast<HRESULT>(p1));
            return false;
        }
    }
}

HRESULT PlatformGraph::WaitForCompletion(DWORD timeoutMs, long* code) {
    // S_OK also covers a graph that ended by an abort, so the caller has to look at the code to
    // tell that from EC_COMPLETE.
    return m_events->WaitForCompletion(static_cast<long>(timeoutMs), code);
}

void PlatformGraph::Release() {
    // The callback is detached first because the grabber's reference does not keep it alive. The
    // graph is then stopped before its filters are removed. Each pointer is tested since a build
    // may have failed halfway or Release may have run already; the failure text and layout stay
    // readable afterwards.
    if (m_grabber) m_grabber->SetCallback(nullptr, 0);
    if (m_control) m_control->Stop();
    if (m_graph) kftest::RemoveAllFilters(m_graph.Get());
    m_grabber.Reset();
    m_events.Reset();
    m_seeking.Reset();
    m_control.Reset();
    m_graph.Reset();
}

}  // namespace kftest
