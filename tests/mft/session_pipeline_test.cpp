// The transforms in Media Session pipelines of the platform's own parts: the source resolver's
// source for an RGB24 AVI or an H.264 MP4 that FFmpeg makes (pixel (x, y) of frame n: red x,
// green y, blue 5 n) -> the platform's decoder and converter where needed -> our transform, found with MFTEnumEx after
// DllRegisterServer -> the sample grabber sink, for RGB24 and RGB32. Every frame must arrive and each is checked in
// full: the flip exactly, the stamp above its band; and a fixed round of start, pause, seek and stop. Runs in a Wine
// prefix of its own; a watchdog ends the program when the session stops answering.
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <propvarutil.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "com_ptr.h"
#include "flip_settings.h"
#include "kfmft.h"
#include "stamp_settings.h"
#include "transform_module.h"

namespace {

// One clip and one sink subtype. The clips come from make_clip.sh (RGB24 AVI, exact) and
// make_h264_clip.sh (the same picture as H.264 in MP4, decoded by the platform).
struct PipelineCase {
    const char* name;
    const char* clipVariable;  // the environment variable that names the clip
    int width, height;
    const GUID* subtype;
    // The row order the test knows and sets on the transform's output type, which the types
    // from the platform's converter do not carry: 0 sets none (the default, bottom-up).
    int rowOrder;
};
const PipelineCase* g_case = nullptr;
int g_width = 0, g_height = 0;
// Pauses in the random rounds only when asked for (see the random test).
bool g_pauses = std::getenv("KF_MFT_PAUSES") != nullptr;
constexpr int kFrames = 24;
constexpr LONGLONG kFrameTime = 400000;  // 25 frames a second, in 100 ns units
const char* ClipPath() { return g_case ? std::getenv(g_case->clipVariable) : nullptr; }

// Ends the program when a step takes longer than it may.
class Watchdog {
public:
    explicit Watchdog(const char* step, DWORD ms) : m_step(step) {
        m_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_ms = ms;
        m_thread = CreateThread(nullptr, 0, &Watchdog::Run, this, 0, nullptr);
    }
    ~Watchdog() {
        SetEvent(m_done);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        CloseHandle(m_done);
    }

private:
    static DWORD WINAPI Run(void* p) {
        auto* self = static_cast<Watchdog*>(p);
        if (WaitForSingleObject(self->m_done, self->m_ms) == WAIT_TIMEOUT) {
            std::fprintf(stderr, "watchdog: '%s' hung\n", self->m_step);
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        return 0;
    }
    const char* m_step;
    HANDLE m_done, m_thread;
    DWORD m_ms;
};

class Grabber final : public IMFSampleGrabberSinkCallback {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFClockStateSink || riid == IID_IMFSampleGrabberSinkCallback) {
            *ppv = static_cast<IMFSampleGrabberSinkCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --m_refs;
        if (!left) delete this;
        return left;
    }
    STDMETHODIMP OnClockStart(MFTIME, LONGLONG) override { return S_OK; }
    STDMETHODIMP OnClockStop(MFTIME) override { return S_OK; }
    STDMETHODIMP OnClockPause(MFTIME) override { return S_OK; }
    STDMETHODIMP OnClockRestart(MFTIME) override { return S_OK; }
    STDMETHODIMP OnClockSetRate(MFTIME, float) override { return S_OK; }
    STDMETHODIMP OnSetPresentationClock(IMFPresentationClock*) override { return S_OK; }
    STDMETHODIMP OnProcessSample(REFGUID, DWORD, LONGLONG, LONGLONG, const BYTE* data, DWORD size) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.emplace_back(data, data + size);
        return S_OK;
    }
    STDMETHODIMP OnShutdown() override { return S_OK; }

    std::vector<std::vector<BYTE>> Frames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }

private:
    ~Grabber() = default;
    std::atomic<ULONG> m_refs{1};
    std::mutex m_mutex;
    std::vector<std::vector<BYTE>> m_frames;
};

// The session's next event of this type (others are skipped); its status in *status.
HRESULT WaitFor(IMFMediaSession* session, MediaEventType wanted, HRESULT* status) {
    for (;;) {
        kf::ComPtr<IMFMediaEvent> event;
        KF_RETURN_IF_FAILED(session->GetEvent(0, event.Put()));
        MediaEventType type = MEUnknown;
        event->GetType(&type);
        HRESULT hr = S_OK;
        event->GetStatus(&hr);
        if (type == wanted) {
            *status = hr;
            return S_OK;
        }
        if (FAILED(hr)) {
            *status = hr;
            return S_OK;
        }
    }
}

// The transform of clsid as an application finds it: among the video effects for RGB24.
kf::ComPtr<IMFTransform> ActivateTransform(REFCLSID clsid) {
    kf::ComPtr<IMFTransform> transform;
    kf::ComPtr<IMFActivate> effect = mfttest::FindEffect(mfttest::VideoEffects(MFVideoFormat_RGB24), clsid);
    if (effect) effect->ActivateObject(IID_IMFTransform, transform.PutVoid());
    return transform;
}

struct Pipeline {
    kf::ComPtr<IMFMediaSession> session;
    kf::ComPtr<IMFMediaSource> source;
    Grabber* grabber = nullptr;  // owned by the sink's activation

    ~Pipeline() {
        if (session) {
            session->Close();
            HRESULT status = S_OK;
            Watchdog dog("close", 20000);
            WaitFor(session.Get(), MESessionClosed, &status);
        }
        if (source) source->Shutdown();
        if (session) session->Shutdown();
        if (grabber) grabber->Release();
    }
};

// source -> transform (when given) -> grabber of subtype, resolved by the session.
testing::AssertionResult Build(const GUID& subtype, IMFTransform* transform, Pipeline& p) {
    kf::ComPtr<IMFSourceResolver> resolver;
    if (FAILED(MFCreateSourceResolver(resolver.Put()))) return testing::AssertionFailure() << "no resolver";
    std::wstring url;
    for (const char* c = ClipPath(); *c; ++c) url += static_cast<wchar_t>(*c == '/' ? '\\' : *c);
    url = L"\\\\?\\unix" + url;
    MF_OBJECT_TYPE objectType = MF_OBJECT_INVALID;
    kf::ComPtr<IUnknown> object;
    HRESULT hr = resolver->CreateObjectFromURL(url.c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr, &objectType,
                                               object.Put());
    if (FAILED(hr)) return testing::AssertionFailure() << "source resolver: 0x" << std::hex << hr;
    if (FAILED(object.As(p.source))) return testing::AssertionFailure() << "not a media source";

    kf::ComPtr<IMFPresentationDescriptor> pd;
    p.source->CreatePresentationDescriptor(pd.Put());
    BOOL selected = FALSE;
    kf::ComPtr<IMFStreamDescriptor> sd;
    pd->GetStreamDescriptorByIndex(0, &selected, sd.Put());

    kf::ComPtr<IMFMediaType> sinkType;
    MFCreateMediaType(sinkType.Put());
    sinkType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    sinkType->SetGUID(MF_MT_SUBTYPE, subtype);
    p.grabber = new Grabber;
    kf::ComPtr<IMFActivate> sink;
    hr = MFCreateSampleGrabberSinkActivate(sinkType.Get(), p.grabber, sink.Put());
    if (FAILED(hr)) return testing::AssertionFailure() << "grabber: 0x" << std::hex << hr;

    kf::ComPtr<IMFTopology> topology;
    MFCreateTopology(topology.Put());
    kf::ComPtr<IMFTopologyNode> sourceNode, transformNode, outputNode;
    MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, sourceNode.Put());
    sourceNode->SetUnknown(MF_TOPONODE_SOURCE, p.source.Get());
    sourceNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, pd.Get());
    sourceNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, sd.Get());
    topology->AddNode(sourceNode.Get());
    MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, outputNode.Put());
    outputNode->SetObject(sink.Get());
    topology->AddNode(outputNode.Get());
    if (transform) {
        MFCreateTopologyNode(MF_TOPOLOGY_TRANSFORM_NODE, transformNode.Put());
        transformNode->SetObject(transform);
        topology->AddNode(transformNode.Get());
        sourceNode->ConnectOutput(0, transformNode.Get(), 0);
        transformNode->ConnectOutput(0, outputNode.Get(), 0);
    } else {
        sourceNode->ConnectOutput(0, outputNode.Get(), 0);
    }

    hr = MFCreateMediaSession(nullptr, p.session.Put());
    if (FAILED(hr)) return testing::AssertionFailure() << "session: 0x" << std::hex << hr;
    hr = p.session->SetTopology(0, topology.Get());
    if (FAILED(hr)) return testing::AssertionFailure() << "SetTopology: 0x" << std::hex << hr;
    HRESULT status = S_OK;
    Watchdog dog("topology", 20000);
    hr = WaitFor(p.session.Get(), MESessionTopologySet, &status);
    if (FAILED(hr) || FAILED(status))
        return testing::AssertionFailure() << "MESessionTopologySet: 0x" << std::hex << hr << " status 0x" << status;
    return testing::AssertionSuccess();
}

testing::AssertionResult PlayToEnd(Pipeline& p) {
    PROPVARIANT start;
    PropVariantInit(&start);
    start.vt = VT_I8;
    start.hVal.QuadPart = 0;
    HRESULT hr = p.session->Start(&GUID_NULL, &start);
    if (FAILED(hr)) return testing::AssertionFailure() << "Start: 0x" << std::hex << hr;
    Watchdog dog("play to the end", 30000);
    HRESULT status = S_OK;
    hr = WaitFor(p.session.Get(), MESessionEnded, &status);
    if (FAILED(hr) || FAILED(status)) return testing::AssertionFailure() << "MESessionEnded: 0x" << std::hex << status;
    return testing::AssertionSuccess();
}

// A start at position (a seek, when the session is paused or stopped), a pause or a stop, and
// the event that answers it, waited for under the watchdog; the event's status in status.
enum class Command { Start, Pause, Stop };
testing::AssertionResult Send(Pipeline& p, Command command, const char* step, HRESULT& status, LONGLONG position = 0) {
    Watchdog dog(step, 20000);
    HRESULT hr = S_OK;
    MediaEventType answer = MEUnknown;
    switch (command) {
        case Command::Start: {
            PROPVARIANT at;
            PropVariantInit(&at);
            at.vt = VT_I8;
            at.hVal.QuadPart = position;
            hr = p.session->Start(&GUID_NULL, &at);
            answer = MESessionStarted;
            break;
        }
        case Command::Pause:
            hr = p.session->Pause();
            answer = MESessionPaused;
            break;
        case Command::Stop:
            hr = p.session->Stop();
            answer = MESessionStopped;
            break;
    }
    if (FAILED(hr)) return testing::AssertionFailure() << step << ": 0x" << std::hex << hr;
    hr = WaitFor(p.session.Get(), answer, &status);
    if (FAILED(hr)) return testing::AssertionFailure() << step << ": no answer, 0x" << std::hex << hr;
    return testing::AssertionSuccess();
}


class SessionPipeline : public testing::TestWithParam<PipelineCase> {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
        wchar_t exe[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring path(exe);
        path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"kfmft.dll";
        s_module = LoadLibraryW(path.c_str());
        ASSERT_TRUE(s_module);
        auto reg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(s_module, "DllRegisterServer")));
        ASSERT_EQ(reg(), S_OK);
    }
    static void TearDownTestSuite() {
        MFShutdown();
        CoUninitialize();
        // The session's GStreamer pipelines finish their cleanup on threads of their own: the
        // process must not end in the middle of it (the reason is in mft_support.cpp).
        Sleep(500);
    }
    void SetUp() override {
        g_case = &GetParam();
        g_width = g_case->width;
        g_height = g_case->height;
        ASSERT_TRUE(ClipPath()) << g_case->clipVariable << " names the clip";
    }
    // The clip's frames as the platform hands them without a transform, then the pipeline with
    // the flip transform in it.
    void BuildFlip(Pipeline& p);

    static HMODULE s_module;
    std::vector<std::vector<BYTE>> m_plain;
    bool m_topDown = false;
    int m_pixelBytes = 3;
    kf::ComPtr<IMFTransform> m_transform;  // outlives the test's pipeline
};
HMODULE SessionPipeline::s_module = nullptr;

// Picture row y from the top of a grabbed frame: the grabber gets the converter's or our
// rows, top-down for RGB32 and bottom-up for RGB24 from this source.
const BYTE* GrabbedPixel(const std::vector<BYTE>& frame, int pixelBytes, bool topDown, int x, int y) {
    const size_t stride = static_cast<size_t>(g_width) * pixelBytes;
    const int memoryRow = topDown ? y : g_height - 1 - y;
    return frame.data() + memoryRow * stride + static_cast<size_t>(x) * pixelBytes;
}

// The frames as the platform hands them without a transform, and whether their rows are
// top-down.
void PlainFrames(const GUID& subtype, std::vector<std::vector<BYTE>>& plain, bool& topDown) {
    const int pixelBytes = subtype == MFVideoFormat_RGB32 ? 4 : 3;
    Pipeline p;
    ASSERT_TRUE(Build(subtype, nullptr, p));
    ASSERT_TRUE(PlayToEnd(p));
    plain = p.grabber->Frames();
    ASSERT_EQ(plain.size(), static_cast<size_t>(kFrames));
    ASSERT_GE(plain[0].size(), static_cast<size_t>(g_width * g_height * pixelBytes));
    // Green is the picture row: dark in the top row, bright in the bottom one.
    int green = 0;
    for (int x = 0; x < g_width; ++x) green += plain[0][static_cast<size_t>(x) * pixelBytes + 1];
    topDown = green / g_width < 64;
}

// The transform of clsid from MFTEnumEx, taking only the sink's subtype: its output type is
// set first, so the input must be the same; the row order the case knows goes with it.
kf::ComPtr<IMFTransform> TransformFor(REFCLSID clsid, const GUID& subtype) {
    kf::ComPtr<IMFTransform> transform = ActivateTransform(clsid);
    if (!transform) return transform;
    kf::ComPtr<IMFMediaType> only;
    MFCreateMediaType(only.Put());
    only->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    only->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(only.Get(), MF_MT_FRAME_SIZE, g_width, g_height);
    const int pixelBytes = subtype == MFVideoFormat_RGB32 ? 4 : 3;
    if (g_case->rowOrder != 0)
        only->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(g_case->rowOrder * g_width * pixelBytes));
    if (FAILED(transform->SetOutputType(0, only.Get(), 0))) transform.Reset();
    return transform;
}

void SessionPipeline::BuildFlip(Pipeline& p) {
    const GUID& subtype = *GetParam().subtype;
    m_pixelBytes = subtype == MFVideoFormat_RGB32 ? 4 : 3;
    ASSERT_NO_FATAL_FAILURE(PlainFrames(subtype, m_plain, m_topDown));
    m_transform = TransformFor(CLSID_FlipTransform, subtype);
    ASSERT_TRUE(m_transform);
    ASSERT_TRUE(Build(subtype, m_transform.Get(), p));
}

testing::AssertionResult Mirrored(const std::vector<BYTE>& got, const std::vector<BYTE>& plain, int pixelBytes,
                                  bool topDown) {
    if (got.size() < static_cast<size_t>(g_width * g_height * pixelBytes))
        return testing::AssertionFailure() << "short frame";
    for (int y = 0; y < g_height; ++y)
        for (int x = 0; x < g_width; ++x)
            if (std::memcmp(GrabbedPixel(got, pixelBytes, topDown, x, y),
                            GrabbedPixel(plain, pixelBytes, topDown, g_width - 1 - x, y), 3) != 0)
                return testing::AssertionFailure() << "pixel " << x << "," << y << " is not mirrored";
    return testing::AssertionSuccess();
}

TEST_P(SessionPipeline, EveryFrameArrivesMirroredExactly) {
    Pipeline p;
    ASSERT_NO_FATAL_FAILURE(BuildFlip(p));
    ASSERT_TRUE(PlayToEnd(p));
    const auto frames = p.grabber->Frames();
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    for (int n = 0; n < kFrames; ++n)
        EXPECT_TRUE(Mirrored(frames[n], m_plain[n], m_pixelBytes, m_topDown)) << "frame " << n;
}

TEST_P(SessionPipeline, EveryFrameArrivesStampedInItsBandOnly) {
    const GUID& subtype = *GetParam().subtype;
    const int pixelBytes = subtype == MFVideoFormat_RGB32 ? 4 : 3;
    std::vector<std::vector<BYTE>> plain;
    bool topDown = false;
    ASSERT_NO_FATAL_FAILURE(PlainFrames(subtype, plain, topDown));
    kf::ComPtr<IMFTransform> transform = TransformFor(CLSID_StampTransform, subtype);
    ASSERT_TRUE(transform);
    kf::ComPtr<IStampSettings> settings;
    ASSERT_EQ(transform->QueryInterface(IID_IStampSettings, settings.PutVoid()), S_OK);
    settings->SetFormat(g_width, g_height, StampFrameCount);
    Pipeline p;
    ASSERT_TRUE(Build(subtype, transform.Get(), p));
    ASSERT_TRUE(PlayToEnd(p));
    const auto frames = p.grabber->Frames();
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    const int band = (3 * g_height + 50) / 100;
    for (int n = 0; n < kFrames; ++n) {
        int changedInBand = 0;
        for (int y = 0; y < g_height; ++y)
            for (int x = 0; x < g_width; ++x) {
                const bool changed = std::memcmp(GrabbedPixel(frames[n], pixelBytes, topDown, x, y),
                                                 GrabbedPixel(plain[n], pixelBytes, topDown, x, y), 3) != 0;
                if (y < g_height - band) {
                    ASSERT_FALSE(changed) << "frame " << n << " pixel " << x << "," << y << " above the band";
                }
                changedInBand += changed;
            }
        EXPECT_GT(changedInBand, g_width / 8) << "frame " << n << ": no stamp in the band";
    }
}

// The frames that arrived so far (the session stopped) are each the mirror image of one of the
// clip's frames (after a seek the decoder's times need not be the clip's); then a whole pass
// from the start, every frame of which arrives, mirrored, in order.
void ExpectMirroredClipFramesThenAWholePass(Pipeline& p, const std::vector<std::vector<BYTE>>& plain, int pixelBytes,
                                            bool topDown) {
    const auto early = p.grabber->Frames();
    for (size_t i = 0; i < early.size(); ++i) {
        bool found = false;
        for (int n = 0; n < kFrames && !found; ++n) found = Mirrored(early[i], plain[n], pixelBytes, topDown);
        EXPECT_TRUE(found) << "frame " << i << " before the last pass is no clip frame mirrored";
    }
    ASSERT_TRUE(PlayToEnd(p));
    const auto frames = p.grabber->Frames();
    ASSERT_EQ(frames.size() - early.size(), static_cast<size_t>(kFrames));
    for (int n = 0; n < kFrames; ++n)
        EXPECT_TRUE(Mirrored(frames[early.size() + n], plain[n], pixelBytes, topDown)) << "last pass frame " << n;
}

// The round this platform's session survives with a transform node in it, in this order: a
// start, a pause while it runs, a seek from the pause, a stop while it runs (each step under the
// watchdog), then a whole pass from the start.
TEST_P(SessionPipeline, StartPauseSeekFromThePauseStopAndPlayAgain) {
    Pipeline p;
    ASSERT_NO_FATAL_FAILURE(BuildFlip(p));
    HRESULT status = S_OK;
    ASSERT_TRUE(Send(p, Command::Start, "start", status));
    EXPECT_EQ(status, S_OK) << "start";
    Sleep(150);  // the clip lasts 960 ms: every step here comes well before its end
    ASSERT_TRUE(Send(p, Command::Pause, "pause", status));
    EXPECT_EQ(status, S_OK) << "pause";
    ASSERT_TRUE(Send(p, Command::Start, "seek from the pause", status, 6 * kFrameTime));
    EXPECT_EQ(status, S_OK) << "seek from the pause";
    Sleep(150);
    ASSERT_TRUE(Send(p, Command::Stop, "stop", status));
    EXPECT_EQ(status, S_OK) << "stop";
    EXPECT_FALSE(p.grabber->Frames().empty()) << "no frame arrived while it ran";
    ExpectMirroredClipFramesThenAWholePass(p, m_plain, m_pixelBytes, m_topDown);
}

// Start from random positions, pause (with KF_MFT_PAUSES=1), stop, at random moments, each
// step under the watchdog; then a whole pass from the start, every frame of which must arrive
// mirrored.
//
// Disabled because Wine 8's Media Session does not survive these rounds with any transform
// node in the topology: the program dies in the platform's work queue (rtworkq's
// standard_queue_worker releasing a freed async result, a jump to 0) or in its sample grabber
// (OnClockStop queueing an event, a null work item), never in a transform. Our transform or the
// platform's own video processor in its place; never without a transform node (48 runs with
// the pauses). With the pauses it died in 3 of 30 runs of the program on win32 and 1 of 42 on
// win64, and earlier in up to two runs of three; a crash in one run of ten is too many for the
// suite. The fixed round above and the random rounds behind the source reader
// (reader_pipeline_test) stand for it here. On Windows (or a later Wine) run it with
//   KF_MFT_PAUSES=1 KF_MFT_CLIP=... KF_MFT_H264_CLIP=... session_pipeline_test
//       --gtest_also_run_disabled_tests --gtest_filter=*RandomStartPauseSeekAndStop*
// (the program registers kfmft.dll itself, with DllRegisterServer); the clips are made by
// tests/platform_graphs/make_clip.sh and tests/mft/make_h264_clip.sh (160x120 and 160x128, 24 frames).
TEST_P(SessionPipeline, DISABLED_RandomStartPauseSeekAndStop) {
    Pipeline p;
    ASSERT_NO_FATAL_FAILURE(BuildFlip(p));
    const char* seedText = std::getenv("KF_MFT_SEED");
    unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : GetTickCount();
    std::printf("seed %u (KF_MFT_SEED replays it)\n", seed);
    std::srand(seed);
    // The platform's session does not answer a Start while it runs, nor, now and then, a Stop
    // or Pause that meets its end of the stream (with or without our transform): a seek is a
    // Start from pause or stop, pauses come while running, and the seeks land in the clip's
    // first half, so a round never runs to its end.
    enum { Stopped, Paused, Running } state = Stopped;
    int pausesAtTheEnd = 0;
    for (int round = 0; round < 40; ++round) {
        const int action = std::rand() % 3;
        HRESULT status = S_OK;
        char step[96];
        std::snprintf(step, sizeof step, "round %d, action %d from state %d, seed %u", round, action, state, seed);
        if (action != 2 && state == Running && g_pauses) {
            ASSERT_TRUE(Send(p, Command::Pause, step, status));
            state = Paused;
            // A session that has played to the end has stopped by itself.
            if (status == MF_E_SESSION_PAUSEWHILESTOPPED) {
                ++pausesAtTheEnd;
                status = S_OK;
                state = Stopped;
            }
        } else if (action != 2 && state != Running) {
            ASSERT_TRUE(
                Send(p, Command::Start, step, status, static_cast<LONGLONG>(std::rand() % (kFrames / 2)) * kFrameTime));
            state = Running;
        } else {
            ASSERT_TRUE(Send(p, Command::Stop, step, status));
            state = Stopped;
        }
        EXPECT_TRUE(SUCCEEDED(status)) << "round " << round << " action " << action << " status 0x" << std::hex
                                       << status;
        Sleep(std::rand() % 60);
    }
    std::printf("%d pauses came after the end of the stream\n", pausesAtTheEnd);
    HRESULT status = S_OK;
    ASSERT_TRUE(Send(p, Command::Stop, "stop before the last pass", status));
    ExpectMirroredClipFramesThenAWholePass(p, m_plain, m_pixelBytes, m_topDown);
}

const PipelineCase kCases[] = {
    {"avi_rgb24", "KF_MFT_CLIP", 160, 120, &MFVideoFormat_RGB24, 0},
    {"avi_rgb32", "KF_MFT_CLIP", 160, 120, &MFVideoFormat_RGB32, -1},
    {"h264_rgb24", "KF_MFT_H264_CLIP", 160, 128, &MFVideoFormat_RGB24, 1},
    {"h264_rgb32", "KF_MFT_H264_CLIP", 160, 128, &MFVideoFormat_RGB32, 1},
};
INSTANTIATE_TEST_SUITE_P(Clips, SessionPipeline, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PipelineCase>& info) { return std::string(info.param.name); });

}  // namespace
