// The transforms behind the platform's source reader, driven by the test's thread while a
// second thread flushes, drains, ends and begins streaming on the transform and asks for seeks,
// at random moments: the source reader on the session tests' FFmpeg-made clips (RGB24 AVI,
// H.264 MP4 decoded by the platform) -> the platform's video processor where the reader's
// frames are not of the wanted subtype -> our transform, made by kfmft.dll's class object.
// Every frame that comes out is checked whole: the flip's against the same frame read without
// it, mirrored; the stamp's against a second stamp transform fed the same frames in the same
// order, since its count runs on across flushes, drains, seeks and restarts. No frame may go
// missing but one that a flush dropped. Each step runs under a watchdog; the seed is printed
// and KF_MFT_SEED replays its choices (the moments are the threads' own).
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <mftransform.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "com_ptr.h"
#include "flip_settings.h"
#include "kfmft.h"
#include "mft_support.h"
#include "stamp_settings.h"
#include "transform_module.h"

namespace {

// The platform's video processor MFT (CLSID_VideoProcessorMFT of wmcodecdsp.h).
const CLSID kVideoProcessor = {0x88753b26, 0x5b24, 0x49bd, {0xb2, 0xe7, 0x0c, 0x44, 0x5c, 0x78, 0xc9, 0x82}};
constexpr int kFrames = 24;
constexpr LONGLONG kFrameTime = 400000;  // the clips' 25 frames a second, in 100 ns units
constexpr DWORD kStepMs = 20000;

struct ReaderCase {
    const char* name;
    const char* clipVariable;  // the environment variable that names the clip
    int width, height;
    const GUID* subtype;  // what our transform is given
    bool stamp;           // the stamp transform, else the flip
};
void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

// Ends the program when the step it was last told of takes longer than kStepMs.
class Watchdog {
public:
    Watchdog() : m_thread([this] { Run(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_thread.join();
    }
    void Step(const std::string& what) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_step = what;
        m_deadline = GetTickCount64() + kStepMs;
    }

private:
    void Run() {
        for (;;) {
            Sleep(100);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_done) return;
            if (GetTickCount64() > m_deadline) {
                std::fprintf(stderr, "watchdog: '%s' took more than %lu ms\n", m_step.c_str(),
                             static_cast<unsigned long>(kStepMs));
                std::fflush(stderr);
                TerminateProcess(GetCurrentProcess(), 3);
            }
        }
    }
    std::mutex m_mutex;
    std::string m_step = "start";
    ULONGLONG m_deadline = GetTickCount64() + kStepMs;
    bool m_done = false;
    std::thread m_thread;  // last: starts once the rest is made
};

// kfmft.dll beside the test program, loaded for the whole run.
const mfttest::TransformModule& Module() {
    static const mfttest::TransformModule module;
    return module;
}

// The time of the clip's first frame as the reader gives it (the MP4's frames start later, by
// the encoder's reordering delay), and from it a frame's index and a frame's time.
LONGLONG g_firstTime = 0;
int FrameIndex(LONGLONG time) {
    const LONGLONG offset = time - g_firstTime + kFrameTime / 2;
    return offset < 0 ? -1 : static_cast<int>(offset / kFrameTime);
}
LONGLONG FrameTime(int index) { return g_firstTime + index * kFrameTime; }

// The platform's part of the pipeline: the reader and, when its frames are of another
// subtype, the video processor after it.
struct Chain {
    kf::ComPtr<IMFSourceReader> reader;
    kf::ComPtr<IMFTransform> processor;
    DWORD processorBytes = 0;  // of an output sample the processor is given
    bool processorGivesSamples = false;
};

testing::AssertionResult OpenChain(const ReaderCase& c, Chain& chain) {
    const char* clip = std::getenv(c.clipVariable);
    if (!clip) return testing::AssertionFailure() << c.clipVariable << " does not name the clip";
    std::wstring url = L"\\\\?\\unix";
    for (const char* p = clip; *p; ++p) url += static_cast<wchar_t>(*p == '/' ? '\\' : *p);
    HRESULT hr = MFCreateSourceReaderFromURL(url.c_str(), nullptr, chain.reader.Put());
    if (FAILED(hr)) return testing::AssertionFailure() << "MFCreateSourceReaderFromURL: 0x" << std::hex << hr;
    const DWORD video = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
    chain.reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE);
    chain.reader->SetStreamSelection(video, TRUE);

    // Uncompressed frames as the file holds them, or the platform's decoder's.
    kf::ComPtr<IMFMediaType> native;
    hr = chain.reader->GetNativeMediaType(video, 0, native.Put());
    if (FAILED(hr)) return testing::AssertionFailure() << "GetNativeMediaType: 0x" << std::hex << hr;
    GUID subtype{};
    native->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (subtype == MFVideoFormat_RGB24 || subtype == MFVideoFormat_RGB32) {
        hr = chain.reader->SetCurrentMediaType(video, nullptr, native.Get());
    } else {
        hr = E_FAIL;
        for (const GUID* decoded : {&MFVideoFormat_NV12, &MFVideoFormat_I420, &MFVideoFormat_YUY2}) {
            kf::ComPtr<IMFMediaType> wanted = mfttest::VideoType(*decoded, c.width, c.height);
            hr = chain.reader->SetCurrentMediaType(video, nullptr, wanted.Get());
            if (SUCCEEDED(hr)) break;
        }
    }
    if (FAILED(hr)) return testing::AssertionFailure() << "SetCurrentMediaType: 0x" << std::hex << hr;
    kf::ComPtr<IMFMediaType> current;
    chain.reader->GetCurrentMediaType(video, current.Put());
    current->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (subtype == *c.subtype) return testing::AssertionSuccess();

    hr = CoCreateInstance(kVideoProcessor, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform, chain.processor.PutVoid());
    if (FAILED(hr)) return testing::AssertionFailure() << "the video processor: 0x" << std::hex << hr;
    hr = chain.processor->SetInputType(0, current.Get(), 0);
    if (FAILED(hr)) return testing::AssertionFailure() << "processor SetInputType: 0x" << std::hex << hr;
    hr = chain.processor->SetOutputType(0, mfttest::VideoType(*c.subtype, c.width, c.height).Get(), 0);
    if (FAILED(hr)) return testing::AssertionFailure() << "processor SetOutputType: 0x" << std::hex << hr;
    MFT_OUTPUT_STREAM_INFO info = {};
    chain.processor->GetOutputStreamInfo(0, &info);
    chain.processorGivesSamples = (info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0;
    const int pixelBytes = *c.subtype == MFVideoFormat_RGB32 ? 4 : 3;
    chain.processorBytes = info.cbSize ? info.cbSize : static_cast<DWORD>(c.width * c.height * pixelBytes);
    chain.processor->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    chain.processor->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    return testing::AssertionSuccess();
}

// The chain's next frame, of the wanted subtype, and its time: S_OK, or S_FALSE at the end of
// the stream.
HRESULT NextFrame(Chain& chain, kf::ComPtr<IMFSample>& frame, LONGLONG& time) {
    for (;;) {
        if (chain.processor) {
            MFT_OUTPUT_DATA_BUFFER out = {};
            if (!chain.processorGivesSamples) {
                kf::ComPtr<IMFMediaBuffer> buffer;
                KF_RETURN_IF_FAILED(MFCreateMemoryBuffer(chain.processorBytes, buffer.Put()));
                kf::ComPtr<IMFSample> sample;
                KF_RETURN_IF_FAILED(MFCreateSample(sample.Put()));
                KF_RETURN_IF_FAILED(sample->AddBuffer(buffer.Get()));
                out.pSample = sample.Detach();
            }
            DWORD status = 0;
            const HRESULT hr = chain.processor->ProcessOutput(0, 1, &out, &status);
            frame.Attach(out.pSample);
            if (out.pEvents) out.pEvents->Release();
            if (hr == S_OK) return frame->GetSampleTime(&time);
            frame.Reset();
            if (hr != MF_E_TRANSFORM_NEED_MORE_INPUT) return hr;
        }
        DWORD flags = 0;
        LONGLONG at = 0;
        kf::ComPtr<IMFSample> sample;
        KF_RETURN_IF_FAILED(chain.reader->ReadSample(static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM), 0,
                                                     nullptr, &flags, &at, sample.Put()));
        if (flags & MF_SOURCE_READERF_ERROR) return E_FAIL;
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) return S_FALSE;
        if (!sample) continue;
        if (!chain.processor) {
            frame = sample;
            time = at;
            return S_OK;
        }
        KF_RETURN_IF_FAILED(chain.processor->ProcessInput(0, sample.Get(), 0));
    }
}

HRESULT Seek(Chain& chain, LONGLONG position) {
    PROPVARIANT at;
    PropVariantInit(&at);
    at.vt = VT_I8;
    at.hVal.QuadPart = position;
    KF_RETURN_IF_FAILED(chain.reader->SetCurrentPosition(GUID_NULL, at));
    if (chain.processor) KF_RETURN_IF_FAILED(chain.processor->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0));
    return S_OK;
}

// The transform of the case, from the module, configured for the clip and given its frames'
// type.
testing::AssertionResult MakeTransform(const ReaderCase& c, kf::ComPtr<IMFTransform>& transform) {
    HRESULT hr = Module().Create(c.stamp ? CLSID_StampTransform : CLSID_FlipTransform, transform);
    if (FAILED(hr)) return testing::AssertionFailure() << "kfmft.dll's class object: 0x" << std::hex << hr;
    if (c.stamp) {
        kf::ComPtr<IStampSettings> settings;
        hr = transform->QueryInterface(IID_IStampSettings, settings.PutVoid());
        if (SUCCEEDED(hr)) hr = settings->SetFormat(c.width, c.height, StampFrameCount);
    } else {
        kf::ComPtr<IFlipSettings> settings;
        hr = transform->QueryInterface(IID_IFlipSettings, settings.PutVoid());
        if (SUCCEEDED(hr)) hr = settings->SetFormat(c.width, c.height, FlipMirror);
    }
    if (FAILED(hr)) return testing::AssertionFailure() << "SetFormat: 0x" << std::hex << hr;
    return mfttest::Negotiate(transform.Get(), mfttest::VideoType(*c.subtype, c.width, c.height).Get());
}

// Each row of the frame mirrored, pixel by pixel.
std::vector<BYTE> Mirror(const std::vector<BYTE>& frame, const ReaderCase& c) {
    const int pixelBytes = *c.subtype == MFVideoFormat_RGB32 ? 4 : 3;
    const size_t stride = static_cast<size_t>(c.width) * pixelBytes;
    std::vector<BYTE> out = frame;
    for (size_t row = 0; row + stride <= frame.size(); row += stride)
        for (int x = 0; x < c.width; ++x)
            std::memcpy(&out[row + static_cast<size_t>(x) * pixelBytes],
                        &frame[row + static_cast<size_t>(c.width - 1 - x) * pixelBytes], pixelBytes);
    return out;
}

class ReaderPipeline : public testing::TestWithParam<ReaderCase> {
protected:
    // The clip's frames as the chain gives them from the start without our transform.
    void SetUp() override {
        Watchdog dog;
        dog.Step("reading the clip without the transform");
        Chain chain;
        ASSERT_TRUE(OpenChain(GetParam(), chain));
        std::vector<std::pair<LONGLONG, std::vector<BYTE>>> frames;
        for (;;) {
            kf::ComPtr<IMFSample> frame;
            LONGLONG time = 0;
            const HRESULT hr = NextFrame(chain, frame, time);
            ASSERT_TRUE(SUCCEEDED(hr)) << "reading the clip: 0x" << std::hex << hr;
            if (hr == S_FALSE) break;
            frames.emplace_back(time, mfttest::SampleBytes(frame.Get()));
        }
        ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
        g_firstTime = frames[0].first;
        for (const auto& f : frames) g_firstTime = std::min(g_firstTime, f.first);
        m_plain.assign(kFrames, {});
        for (auto& f : frames) {
            const int n = FrameIndex(f.first);
            ASSERT_TRUE(n >= 0 && n < kFrames && m_plain[n].empty()) << "frame time " << f.first;
            m_plain[n] = std::move(f.second);
        }
        // After a seek the platform's decoder gives the frames from a later one than the seek's
        // (the MP4's first two are gone after every seek, seen on Wine 8): the same chain,
        // seeked to the start, tells how many.
        ASSERT_EQ(Seek(chain, FrameTime(0)), S_OK);
        kf::ComPtr<IMFSample> first;
        LONGLONG time = 0;
        ASSERT_EQ(NextFrame(chain, first, time), S_OK);
        m_seekSkips = FrameIndex(time);
        ASSERT_TRUE(m_seekSkips >= 0 && m_seekSkips < kFrames / 2) << "the first frame after a seek: " << time;
        ASSERT_EQ(mfttest::SampleBytes(first.Get()), m_plain[m_seekSkips]);
        const int pixelBytes = *GetParam().subtype == MFVideoFormat_RGB32 ? 4 : 3;
        ASSERT_GE(m_plain[0].size(), static_cast<size_t>(GetParam().width * GetParam().height * pixelBytes));
    }

    // What the transform must make of frame n as the k-th frame it gives (k counted by the
    // reference stamp transform, which sees each given frame once, in order).
    testing::AssertionResult Expected(int n, IMFTransform* reference, std::vector<BYTE>& out) {
        if (!reference) {
            out = Mirror(m_plain[n], GetParam());
            return testing::AssertionSuccess();
        }
        kf::ComPtr<IMFSample> stamped;
        testing::AssertionResult ran =
            mfttest::RunSample(reference, mfttest::MemorySample(m_plain[n], FrameTime(n)).Get(), stamped);
        if (!ran) return ran;
        out = mfttest::SampleBytes(stamped.Get());
        if (out == m_plain[n]) return testing::AssertionFailure() << "the reference stamped nothing";
        return testing::AssertionSuccess();
    }

    std::vector<std::vector<BYTE>> m_plain;
    int m_seekSkips = 0;  // frames the platform leaves out after a seek
};

// What the second thread does to the transform, counted so the streaming thread can tell
// which frames a flush may have dropped: `started` rises before a flush, `done` after it.
struct Interference {
    std::atomic<int> flushesStarted{0}, flushesDone{0};
    std::atomic<LONGLONG> seekRequest{-1};
    std::atomic<bool> finished{false};
    std::atomic<HRESULT> failure{S_OK};
    std::atomic<int> actions[4] = {};
};

enum Action { FlushAction, DrainAction, StreamingAction, SeekAction };

void Interfere(IMFTransform* transform, unsigned seed, Interference& state) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::mt19937 random(seed);
    for (int round = 0; round < 60; ++round) {
        Sleep(random() % 12);
        const Action action = static_cast<Action>(random() % 4);
        HRESULT hr = S_OK;
        switch (action) {
            case FlushAction:
                ++state.flushesStarted;
                hr = transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
                ++state.flushesDone;
                break;
            case DrainAction:
                // A drain ends nothing here: the frame the transform holds comes out as always.
                hr = transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
                break;
            case StreamingAction:
                hr = transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
                if (SUCCEEDED(hr)) hr = transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
                break;
            case SeekAction: state.seekRequest = FrameTime(static_cast<int>(random() % kFrames)); break;
        }
        ++state.actions[action];
        if (FAILED(hr) && SUCCEEDED(state.failure.load())) state.failure = hr;
    }
    state.finished = true;
    CoUninitialize();
}

// Streams the chain through the transform, from the start again at each end of the stream,
// until the second thread is done, then once more from the start to the end with nothing else
// going on, checking every frame that comes out.
TEST_P(ReaderPipeline, FramesStayExactThroughRandomFlushesDrainsSeeksAndRestarts) {
    const ReaderCase& c = GetParam();
    const char* seedText = std::getenv("KF_MFT_SEED");
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : GetTickCount();
    std::printf("seed %u (KF_MFT_SEED=%u replays it)\n", seed, seed);
    std::fflush(stdout);
    Watchdog dog;
    Chain chain;
    ASSERT_TRUE(OpenChain(c, chain));
    kf::ComPtr<IMFTransform> transform, reference;
    ASSERT_TRUE(MakeTransform(c, transform));
    if (c.stamp) {
        ASSERT_TRUE(MakeTransform(c, reference));
    }
    transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);

    Interference state;
    std::thread second(Interfere, transform.Get(), seed, std::ref(state));
    // A failed assertion leaves the test here: the second thread ends its rounds first.
    struct Joiner {
        std::thread& thread;
        ~Joiner() {
            if (thread.joinable()) thread.join();
        }
    } joiner{second};
    std::mt19937 random(seed + 1);
    int given = 0, seeks = 0, restarts = 0, dropped = 0;
    bool lastPass = false;
    int last = -1;  // the index of the last frame given since the last seek, or -1
    // The flushes that had ended when that frame came out: any frame after it that is missing
    // must have been taken by a flush that had not.
    int doneAtLast = 0;
    // A seek restarts at the key frame at or before its position.
    int seekIndex = 0;
    auto seekTo = [&](LONGLONG position, const char* why) {
        dog.Step(std::string(why) + ", seed " + std::to_string(seed));
        ASSERT_EQ(Seek(chain, position), S_OK);
        ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
        last = -1;
        seekIndex = FrameIndex(position);
        doneAtLast = state.flushesDone;
    };
    for (;;) {
        if (!lastPass && state.finished) {
            second.join();
            ASSERT_EQ(state.failure.load(), S_OK) << "a message of the second thread failed";
            // Last, with nothing else going on, the whole clip from the start: every frame.
            lastPass = true;
            ASSERT_NO_FATAL_FAILURE(seekTo(FrameTime(0), "the last pass"));
            given = 0;
        }
        const LONGLONG request = state.seekRequest.exchange(-1);
        if (!lastPass && request >= 0) {
            ASSERT_NO_FATAL_FAILURE(seekTo(request, "a seek"));
            ++seeks;
        }

        dog.Step("reading frame " + std::to_string(given) + ", seed " + std::to_string(seed));
        kf::ComPtr<IMFSample> frame;
        LONGLONG time = 0;
        HRESULT hr = NextFrame(chain, frame, time);
        ASSERT_TRUE(SUCCEEDED(hr)) << "reading: 0x" << std::hex << hr;
        if (hr == S_FALSE) {
            // Every frame up to the end came, but those flushes dropped.
            const int lost = kFrames - 1 - last;
            if (last >= 0) {
                EXPECT_LE(lost, state.flushesStarted - doneAtLast) << "frames missing at the end";
            }
            ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0), S_OK);
            ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
            MFT_OUTPUT_DATA_BUFFER out = {};
            DWORD status = 0;
            EXPECT_EQ(transform->ProcessOutput(0, 1, &out, &status), MF_E_TRANSFORM_NEED_MORE_INPUT)
                << "the drained transform still held a frame";
            if (lastPass) break;
            ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0), S_OK);
            ASSERT_NO_FATAL_FAILURE(seekTo(FrameTime(static_cast<int>(random() % kFrames)), "a restart"));
            ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
            ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
            ++restarts;
            continue;
        }
        const int n = FrameIndex(time);
        ASSERT_TRUE(n >= 0 && n < kFrames) << "frame time " << time;
        std::vector<BYTE> before = mfttest::SampleBytes(frame.Get());
        ASSERT_EQ(before, m_plain[n]) << "the platform's frame " << n << " differs from its first reading";

        const int doneBefore = state.flushesDone;
        ASSERT_EQ(transform->ProcessInput(0, frame.Get(), 0), S_OK) << "frame " << n;
        // Now and then the frame waits in the transform long enough for a flush to take it.
        if (random() % 4 == 0) Sleep(1);
        MFT_OUTPUT_DATA_BUFFER out = {};
        DWORD status = 0;
        hr = transform->ProcessOutput(0, 1, &out, &status);
        kf::ComPtr<IMFSample> result;
        result.Attach(out.pSample);
        if (out.pEvents) out.pEvents->Release();
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) {
            // Only a flush that had not ended before ProcessInput can have taken it.
            EXPECT_GT(state.flushesStarted.load(), doneBefore) << "frame " << n << " vanished with no flush";
            ++dropped;
            continue;
        }
        ASSERT_EQ(hr, S_OK) << "ProcessOutput, frame " << n;
        ASSERT_TRUE(result) << "frame " << n;
        LONGLONG resultTime = -1;
        result->GetSampleTime(&resultTime);
        EXPECT_EQ(resultTime, time) << "frame " << n;

        // In order, and only the frames flushes dropped missing; after a seek, from the key
        // frame at or before its position.
        const int flushes = state.flushesStarted - doneAtLast;
        if (last >= 0) {
            EXPECT_GT(n, last) << "frame " << n << " after frame " << last;
            EXPECT_LE(n - last - 1, flushes) << "frames missing between " << last << " and " << n;
        } else {
            EXPECT_LE(n, seekIndex + m_seekSkips + flushes) << "the first frame after a seek to frame " << seekIndex;
        }
        last = n;
        doneAtLast = state.flushesDone;

        std::vector<BYTE> expected;
        ASSERT_TRUE(Expected(n, reference.Get(), expected));
        ASSERT_EQ(mfttest::SampleBytes(result.Get()), expected)
            << (c.stamp ? "stamped" : "mirrored") << " frame " << n << ", the " << given << "th given, seed " << seed;
        ++given;
    }
    EXPECT_EQ(given, kFrames - m_seekSkips) << "the last pass gave every frame once";
    std::printf(
        "%d seeks, %d restarts at the end, %d flushes (%d frames dropped by them), %d drains, %d "
        "end-and-begin-streaming\n",
        seeks, restarts, state.actions[FlushAction].load(), dropped, state.actions[DrainAction].load(),
        state.actions[StreamingAction].load());
}

const ReaderCase kCases[] = {
    {"avi_rgb24_flip", "KF_MFT_CLIP", 160, 120, &MFVideoFormat_RGB24, false},
    {"avi_rgb32_flip", "KF_MFT_CLIP", 160, 120, &MFVideoFormat_RGB32, false},
    {"h264_rgb24_flip", "KF_MFT_H264_CLIP", 160, 128, &MFVideoFormat_RGB24, false},
    {"h264_rgb32_flip", "KF_MFT_H264_CLIP", 160, 128, &MFVideoFormat_RGB32, false},
    {"avi_rgb24_stamp", "KF_MFT_CLIP", 160, 120, &MFVideoFormat_RGB24, true},
    {"avi_rgb32_stamp", "KF_MFT_CLIP", 160, 120, &MFVideoFormat_RGB32, true},
    {"h264_rgb24_stamp", "KF_MFT_H264_CLIP", 160, 128, &MFVideoFormat_RGB24, true},
    {"h264_rgb32_stamp", "KF_MFT_H264_CLIP", 160, 128, &MFVideoFormat_RGB32, true},
};
INSTANTIATE_TEST_SUITE_P(Clips, ReaderPipeline, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

}  // namespace
