// Stress under Wine: each filter, made through its shipped module, in a graph streaming
// 320 x 240 RGB24 at full speed from guard-paged buffers while several threads call SetFormat
// with random valid and invalid values; then state changes (run, pause, stop, seek with its
// flush) at random moments from the test thread. Every sample is checked on the streaming
// thread; a watchdog ends a hung run. Each test ends with the module unloadable and every test
// object gone. Lengths come from KF_STRESS_FRAMES, KF_STRESS_THREADS and KF_STRESS_ROUNDS
// (short defaults here; scripts/reliability.sh runs the long ones).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <sstream>
#include <thread>
#include <unordered_set>
#include <vector>

#include "band_layout.h"
#include "caption_band.h"
#include "flip_settings.h"
#include "frame_flipper.h"
#include "frame_geometry.h"
#include "reliability_support.h"
#include "stamp_settings.h"
#include "stamp_text.h"

namespace {

using kf::ComPtr;
using kftest::Random;

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;

int Frames() { return kftest::EnvCount("KF_STRESS_FRAMES", 3000); }
int Threads() { return kftest::EnvCount("KF_STRESS_THREADS", 4); }
int Rounds() { return kftest::EnvCount("KF_STRESS_ROUNDS", 40); }

struct Setting {
    int32_t width, height, mode;
};

// What the threads choose from: the true size in every mode (and modes that name nothing),
// and sizes that are 0, negative, huge, a little or much larger, and smaller than the video.
const std::vector<Setting>& FlipSettingsTable() {
    static const std::vector<Setting> table = {
        {kWidth, kHeight, 1},
        {kWidth, kHeight, 2},
        {kWidth, kHeight, 3},
        {kWidth, kHeight, 4},
        {kWidth, kHeight, 5},
        {kWidth, kHeight, 0},
        {kWidth, kHeight, -1},
        {kWidth, kHeight, 77},
        {0, kHeight, 2},
        {kWidth, 0, 3},
        {-5, kHeight, 1},
        {kWidth, -kHeight, 2},
        {INT32_MIN, INT32_MIN, 3},
        {INT32_MAX, kHeight, 1},
        {kWidth, INT32_MAX, 2},
        {1431656086, 2, 3},  // a stride that wraps to 964 in 32 bits, a frame of 4 GB
        {kWidth + 1, kHeight, 3},
        {640, 480, 2},
        {160, 120, 3},
        {kWidth, kHeight - 1, 4},
        {kWidth - 1, kHeight, 5},
        {kWidth, kHeight - 2, 5},
    };
    return table;
}

const std::vector<Setting>& StampSettingsTable() {
    static const std::vector<Setting> table = {
        {kWidth, kHeight, 0},
        {kWidth, kHeight, 1},
        {kWidth, kHeight, 3},
        {kWidth, kHeight, 5},
        {kWidth, kHeight, 7},
        {kWidth, kHeight, 8},
        {kWidth, kHeight, -1},
        {0, kHeight, 0},
        {kWidth, 0, 0},
        {-5, kHeight, 2},
        {kWidth, -kHeight, 2},
        {INT32_MIN, INT32_MIN, 3},
        {INT32_MAX, kHeight, 0},
        {kWidth, INT32_MAX, 0},
        {kWidth, 16, 0},
        {kWidth + 1, kHeight, 0},
        {640, 480, 2},
        {kWidth, 2000, 4},
        {160, 120, 6},
        {kWidth, kHeight - 40, 0},
        {kWidth - 1, kHeight, 3},
        {1431656086, kHeight, 0},
    };
    return table;
}

// The unchanged frame every test source sends: random bytes, padding included.
const std::vector<uint8_t>& TemplateFrame() {
    static const std::vector<uint8_t> frame = [] {
        const kftest::FrameLayout layout = kftest::MakeLayout(kWidth, kHeight, false);
        std::vector<uint8_t> bytes(static_cast<size_t>(layout.imageBytes));
        Random rng(20240611);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng.Next() >> 56);
        return bytes;
    }();
    return frame;
}

kftest::SourceConfig StressSource(int frameCount, bool topDown) {
    return kftest::VideoSource(kWidth, kHeight, topDown, frameCount,
                               [](int, BYTE* buffer, const kftest::FrameLayout& layout) {
                                   std::memcpy(buffer, TemplateFrame().data(), static_cast<size_t>(layout.imageBytes));
                               });
}

long FrameBytesOfTemplate() { return static_cast<long>(TemplateFrame().size()); }

// The digests of the template flipped by each setting as the flip filter must treat it: the
// reference flip when the configured frame fits the valid bytes, the frame unchanged otherwise.
std::unordered_set<uint64_t> FlipOutcomes() {
    std::unordered_set<uint64_t> outcomes;
    for (const Setting& s : FlipSettingsTable()) {
        std::vector<uint8_t> frame = TemplateFrame();
        const kf::FrameGeometry g = kf::MakeGeometry(s.width, s.height);
        const int64_t needed = kf::FrameBytes(g);
        if (needed >= 0 && needed <= static_cast<int64_t>(frame.size()))
            kf::FlipFrameReference(frame.data(), g, s.mode);
        outcomes.insert(kftest::Digest(frame.data(), frame.size()));
    }
    return outcomes;
}

// Byte ranges a stamp may write for any of the settings: the band of each geometry that lies
// within the frame. Everything outside them must arrive as it was sent.
std::vector<std::pair<int64_t, int64_t>> StampWritableRanges(bool topDown) {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    std::vector<Setting> all = StampSettingsTable();
    for (const Setting& s : all) {
        const int64_t rows = s.height <= 0 ? 0 : (int64_t{3} * s.height + 50) / 100;
        const int64_t stride = kf::ComputeStride(s.width);
        if (rows <= 0 || s.width <= 0 || stride <= 0) continue;
        const int64_t bytes = rows * stride;
        const int64_t offset = topDown ? (s.height - rows) * stride : 0;
        if (offset >= 0 && offset + bytes <= FrameBytesOfTemplate()) ranges.emplace_back(offset, offset + bytes);
    }
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

// True when the frame equals the template outside the given sorted ranges.
bool UnchangedOutside(const uint8_t* frame, const std::vector<std::pair<int64_t, int64_t>>& ranges) {
    const uint8_t* original = TemplateFrame().data();
    int64_t at = 0;
    for (const auto& r : ranges) {
        if (r.first > at && std::memcmp(frame + at, original + at, static_cast<size_t>(r.first - at)) != 0)
            return false;
        at = std::max(at, r.second);
    }
    const int64_t end = FrameBytesOfTemplate();
    return at >= end || std::memcmp(frame + at, original + at, static_cast<size_t>(end - at)) == 0;
}

// Threads that call SetFormat with random settings from the table until destroyed. A checker
// can hold them off (Quiesce) to look at a stretch of frames with no call in flight.
template <typename Settings>
class Hammer {
public:
    Hammer(Settings* settings, const std::vector<Setting>& table, int threads) : m_table(table) {
        InitializeSRWLock(&m_gate);
        for (int i = 0; i < threads; ++i) {
            m_threads.emplace_back([this, settings, i] {
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                Random rng(0x1234567ull * (i + 1));
                while (!m_stop.load()) {
                    AcquireSRWLockShared(&m_gate);
                    if (m_allowed.load()) {
                        const Setting& s = m_table[rng.Below(static_cast<uint32_t>(m_table.size()))];
                        settings->SetFormat(s.width, s.height, s.mode);
                        ++m_calls;
                    }
                    ReleaseSRWLockShared(&m_gate);
                    if (!m_allowed.load()) Sleep(0);
                }
                CoUninitialize();
            });
        }
    }
    ~Hammer() {
        m_stop = true;
        for (std::thread& t : m_threads) t.join();
    }
    // After this returns no SetFormat call of the threads is running or will start until
    // Resume.
    void Quiesce() {
        m_allowed = false;
        AcquireSRWLockExclusive(&m_gate);
        ReleaseSRWLockExclusive(&m_gate);
    }
    void Resume() { m_allowed = true; }
    long long Calls() const { return m_calls.load(); }
    int ThreadCount() const { return static_cast<int>(m_threads.size()); }

private:
    const std::vector<Setting>& m_table;
    SRWLOCK m_gate;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_allowed{true};
    std::atomic<long long> m_calls{0};
    std::vector<std::thread> m_threads;
};

// What a checker counts on the streaming thread; read by the test thread after streaming.
struct Findings {
    std::atomic<long> samples{0};
    std::atomic<long> wrongLength{0};
    std::atomic<long> discontinuities{0};
    std::atomic<long> wrongContent{0};
    std::atomic<long> firstWrongFrame{-1};

    void Wrong(long frame) {
        long none = -1;
        firstWrongFrame.compare_exchange_strong(none, frame);
        ++wrongContent;
    }
    long Total() const { return wrongLength + discontinuities + wrongContent; }

    // Counts the sample and its flags; its bytes when it holds a whole frame, else null.
    const uint8_t* Take(IMediaSample* sample, long& frame) {
        frame = samples++;
        if (sample->IsDiscontinuity() == S_OK) ++discontinuities;
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || !data || sample->GetActualDataLength() != FrameBytesOfTemplate()) {
            ++wrongLength;
            return nullptr;
        }
        return data;
    }
    // What every stream must end with: all frames through, flags cleared, content right.
    void ExpectClean() const {
        EXPECT_EQ(discontinuities.load(), 0);
        EXPECT_EQ(wrongLength.load(), 0);
        EXPECT_EQ(wrongContent.load(), 0) << "first at frame " << firstWrongFrame.load();
    }
};

std::string Describe(const char* filter, const char* test, int frames, int threads, long long calls, const Findings& f,
                     const std::string& extra = "") {
    std::ostringstream out;
    out << "filter=" << filter << " test=" << test << " frames=" << frames << " threads=" << threads
        << " setformat_calls=" << calls << " findings=" << f.Total() << extra;
    return out.str();
}

// Leaves every test with nothing behind: the module unloadable, the program's objects gone.
class StressTest : public testing::Test {
protected:
    void TearDown() override {
        EXPECT_TRUE(baseline_.IsBack());
        EXPECT_EQ(kftest::StampModule().CanUnloadNow(), S_OK) << "korvane.ax keeps objects";
        EXPECT_EQ(kftest::FlipModule().CanUnloadNow(), S_OK) << "flip.ax keeps objects";
    }
    kftest::LiveObjectBaseline baseline_;
};

DWORD StreamTimeoutMs(int frames) { return 120000u + static_cast<DWORD>(frames) * 5u; }

// Builds source -> filter -> a sink that checks every sample and keeps none, and streams
// frameCount frames to the end.
struct StreamRun {
    ComPtr<kftest::CTestSource> source;
    ComPtr<kftest::CTestSink> sink;
    kftest::TestGraph graph;
};

::testing::AssertionResult BuildRun(StreamRun& run, IBaseFilter* filter, const kftest::SourceConfig& config,
                                    kftest::SampleCheck check) {
    if (kftest::CTestSource::Create(config, run.source) != S_OK) return testing::AssertionFailure() << "source";
    kftest::SinkConfig sinkConfig;
    sinkConfig.check = std::move(check);
    sinkConfig.keepSamples = false;  // a long run would otherwise hold every frame
    if (kftest::CTestSink::Create(sinkConfig, run.sink) != S_OK) return testing::AssertionFailure() << "sink";
    const HRESULT hr = run.graph.Build(run.source.Get(), {filter}, run.sink.Get());
    if (hr != S_OK) return testing::AssertionFailure() << "graph: 0x" << std::hex << hr;
    return testing::AssertionSuccess();
}

// Every frame the source sent came through: no Transform failed and none was dropped.
void ExpectAllDelivered(const StreamRun& run, int frames) {
    EXPECT_EQ(run.sink->SampleCount(), static_cast<size_t>(frames));
    EXPECT_EQ(run.source->FramesDelivered(), frames);
    EXPECT_EQ(run.source->LastDeliverResult(), S_OK);
}

// ---- Full-speed streaming under SetFormat from several threads

// In place on the source's buffers, and on the copies the framework makes into the sink's
// buffers when the source's are read-only.
class FlipStress : public StressTest, public testing::WithParamInterface<kftest::SourceAllocatorMode> {};

TEST_P(FlipStress, EveryFrameGetsOneWholeSettingWhileThreadsChangeIt) {
    ASSERT_TRUE(kftest::FlipModule().Loaded());
    const bool readOnly = GetParam() == kftest::SourceAllocatorMode::OwnReadOnly;
    const int frames = Frames();
    const std::unordered_set<uint64_t> outcomes = FlipOutcomes();
    Findings findings;
    std::unordered_set<uint64_t> seen;  // streaming thread only
    {
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(kftest::FlipModule().CreateFilter(filter), S_OK);
        ComPtr<IFlipSettings> settings;
        ASSERT_EQ(filter->QueryInterface(IID_IFlipSettings, reinterpret_cast<void**>(settings.Put())), S_OK);
        StreamRun run;
        kftest::SourceConfig config = StressSource(frames, false);
        config.allocator = GetParam();
        ASSERT_TRUE(BuildRun(run, filter.Get(), config, [&](IMediaSample* sample) {
            long frame = 0;
            const uint8_t* data = findings.Take(sample, frame);
            if (!data) return;
            if (readOnly && kftest::OriginOf(sample) != kftest::SampleOrigin::SinkAllocator) findings.Wrong(frame);
            const uint64_t digest = kftest::Digest(data, TemplateFrame().size());
            if (!outcomes.count(digest)) findings.Wrong(frame);
            seen.insert(digest);
        }));
        long long calls = 0;
        int threads = 0;
        {
            kftest::Watchdog watchdog("flip stream under SetFormat", StreamTimeoutMs(frames));
            Hammer<IFlipSettings> hammer(settings.Get(), FlipSettingsTable(), Threads());
            ASSERT_EQ(run.graph.Run(), S_OK);
            ASSERT_TRUE(run.sink->WaitForEndOfStream(1, StreamTimeoutMs(frames)));
            calls = hammer.Calls();
            threads = hammer.ThreadCount();
        }
        EXPECT_EQ(run.graph.Stop(), S_OK);

        ExpectAllDelivered(run, frames);
        findings.ExpectClean();
        EXPECT_GT(calls, 0);
        EXPECT_GE(seen.size(), 2u) << "the settings never changed what came out";
        kftest::ReportFigures(Describe("flip", readOnly ? "stream-copied" : "stream-inplace", frames, threads, calls,
                                       findings, " distinct_outcomes=" + std::to_string(seen.size())));
    }
}

INSTANTIATE_TEST_SUITE_P(Buffers, FlipStress,
                         testing::Values(kftest::SourceAllocatorMode::Own, kftest::SourceAllocatorMode::OwnReadOnly),
                         [](const testing::TestParamInfo<kftest::SourceAllocatorMode>& info) {
                             return info.param == kftest::SourceAllocatorMode::Own ? "InPlace" : "Copied";
                         });

// The stamp's count is only visible in the picture, so the streaming thread itself holds the
// threads off for the last stretch of every period, restarts the count there with SetFormat,
// and demands the exact frame count in each frame of the stretch; in the rest of the period no
// byte outside the bands of the table may change.
class StampStress : public StressTest, public testing::WithParamInterface<bool> {};

TEST_P(StampStress, CountRestartsExactlyWhileThreadsChangeTheSettings) {
    ASSERT_TRUE(kftest::StampModule().Loaded());
    const bool topDown = GetParam();
    const int frames = Frames();
    constexpr long kPeriod = 500, kBusy = 400, kQuiet = kPeriod - kBusy;
    // The frame as stamped with count k (1..kQuiet) in StampFrameCount mode at the true size.
    std::vector<uint64_t> counted(kQuiet + 1);
    {
        kf::CaptionBand band;
        band.Build(kWidth, kHeight);
        ASSERT_TRUE(band.Built());
        for (long k = 1; k <= kQuiet; ++k) {
            std::vector<uint8_t> frame = TemplateFrame();
            char text[kf::kStampTextBytes];
            kf::FormatStamp(static_cast<uint32_t>(k), StampFrameCount, text);
            band.Render(frame.data(), static_cast<long>(frame.size()), topDown, text);
            ASSERT_NE(frame, TemplateFrame()) << "no stamp drawn for " << k;
            counted[k] = kftest::Digest(frame.data(), frame.size());
        }
    }
    const auto writable = StampWritableRanges(topDown);
    Findings findings;
    long quietChecked = 0;
    {
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(kftest::StampModule().CreateFilter(filter), S_OK);
        ComPtr<IStampSettings> settings;
        ASSERT_EQ(filter->QueryInterface(IID_IStampSettings, reinterpret_cast<void**>(settings.Put())), S_OK);
        ASSERT_EQ(settings->SetFormat(kWidth, kHeight, StampFrameCount), S_OK);
        std::unique_ptr<Hammer<IStampSettings>> hammer;
        StreamRun run;
        ASSERT_TRUE(BuildRun(run, filter.Get(), StressSource(frames, topDown), [&](IMediaSample* sample) {
            long frame = 0;
            const uint8_t* data = findings.Take(sample, frame);
            if (!data) return;
            const long position = frame % kPeriod;
            const bool quiet = position > kBusy || (position == 0 && frame > 0);
            if (quiet) {
                const long count = (position == 0 ? kPeriod : position) - kBusy;
                if (kftest::Digest(data, TemplateFrame().size()) != counted[count]) findings.Wrong(frame);
                ++quietChecked;
            } else if (!UnchangedOutside(data, writable)) {
                findings.Wrong(frame);
            }
            if (position == kBusy) {
                hammer->Quiesce();
                settings->SetFormat(kWidth, kHeight, StampFrameCount);
            } else if (position == 0) {
                hammer->Resume();
            }
        }));
        long long calls = 0;
        int threads = 0;
        {
            kftest::Watchdog watchdog("stamp stream under SetFormat", StreamTimeoutMs(frames));
            hammer = std::make_unique<Hammer<IStampSettings>>(settings.Get(), StampSettingsTable(), Threads());
            ASSERT_EQ(run.graph.Run(), S_OK);
            ASSERT_TRUE(run.sink->WaitForEndOfStream(1, StreamTimeoutMs(frames)));
            calls = hammer->Calls();
            threads = hammer->ThreadCount();
            hammer.reset();
        }
        EXPECT_EQ(run.graph.Stop(), S_OK);

        ExpectAllDelivered(run, frames);
        findings.ExpectClean();
        EXPECT_GT(calls, 0);
        EXPECT_GT(quietChecked, 0);
        kftest::ReportFigures(Describe("stamp", topDown ? "stream-topdown" : "stream-bottomup", frames, threads, calls,
                                       findings, " counted_frames=" + std::to_string(quietChecked)));
    }
}

INSTANTIATE_TEST_SUITE_P(Orientations, StampStress, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "TopDown" : "BottomUp"; });

// ---- State changes at random moments

enum class Change { Run, Pause, Stop, Seek };
const char* ChangeName(Change c) {
    switch (c) {
        case Change::Run: return "run";
        case Change::Pause: return "pause";
        case Change::Stop: return "stop";
        case Change::Seek: return "seek";
    }
    return "?";
}

HRESULT Apply(kftest::TestGraph& graph, Change change, Random& rng) {
    switch (change) {
        case Change::Run: return graph.Run();
        case Change::Pause: return graph.Pause();
        case Change::Stop: return graph.Stop();
        // While streaming, a seek flushes the chain and starts a new segment.
        case Change::Seek: return graph.Seek(static_cast<REFERENCE_TIME>(rng.Below(2000)) * 400000);
    }
    return E_UNEXPECTED;
}

struct StateChangeCase {
    const char* name;
    bool stamp;
};

class StateChanges : public StressTest, public testing::WithParamInterface<StateChangeCase> {};

TEST_P(StateChanges, NoDeadlockNoCrashAndEveryFrameStillWhole) {
    const bool stamp = GetParam().stamp;
    const kftest::FilterModule& module = stamp ? kftest::StampModule() : kftest::FlipModule();
    ASSERT_TRUE(module.Loaded());
    const int rounds = Rounds();
    const std::unordered_set<uint64_t> outcomes = FlipOutcomes();
    const auto writable = StampWritableRanges(false);
    Findings findings;
    long long calls = 0;
    int threads = 0;
    int failedChanges = 0;
    {
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(module.CreateFilter(filter), S_OK);
        ComPtr<IStampSettings> stampSettings;
        ComPtr<IFlipSettings> flipSettings;
        if (stamp) {
            ASSERT_EQ(filter->QueryInterface(IID_IStampSettings, reinterpret_cast<void**>(stampSettings.Put())), S_OK);
        } else {
            ASSERT_EQ(filter->QueryInterface(IID_IFlipSettings, reinterpret_cast<void**>(flipSettings.Put())), S_OK);
        }
        StreamRun run;
        ASSERT_TRUE(BuildRun(run, filter.Get(), StressSource(INT_MAX / 2, false), [&](IMediaSample* sample) {
            long frame = 0;
            const uint8_t* data = findings.Take(sample, frame);
            if (!data) return;
            const bool whole = stamp ? UnchangedOutside(data, writable)
                                     : outcomes.count(kftest::Digest(data, TemplateFrame().size())) != 0;
            if (!whole) findings.Wrong(frame);
        }));
        std::unique_ptr<Hammer<IStampSettings>> stampHammer;
        std::unique_ptr<Hammer<IFlipSettings>> flipHammer;
        if (stamp)
            stampHammer = std::make_unique<Hammer<IStampSettings>>(stampSettings.Get(), StampSettingsTable(),
                                                                   Threads());
        else flipHammer = std::make_unique<Hammer<IFlipSettings>>(flipSettings.Get(), FlipSettingsTable(), Threads());

        Random rng(stamp ? 77 : 78);
        for (int round = 0; round < rounds; ++round) {
            // Running half the time, so that frames flow between the other changes.
            static const Change kMix[] = {Change::Run,   Change::Run,  Change::Run,  Change::Run,
                                          Change::Pause, Change::Stop, Change::Seek, Change::Seek};
            const Change change = kMix[rng.Below(8)];
            std::string what = std::string("state change ") + std::to_string(round) + " (" + ChangeName(change) + ")";
            kftest::Watchdog watchdog(what.c_str(), 30000);
            const HRESULT hr = Apply(run.graph, change, rng);
            if (FAILED(hr)) {
                ++failedChanges;
                ADD_FAILURE() << what << " failed: 0x" << std::hex << hr;
            }
            Sleep(rng.Below(20));
        }
        {
            kftest::Watchdog watchdog("final stop", 30000);
            EXPECT_EQ(run.graph.Stop(), S_OK);
        }
        calls = stamp ? stampHammer->Calls() : flipHammer->Calls();
        threads = stamp ? stampHammer->ThreadCount() : flipHammer->ThreadCount();
    }
    EXPECT_GT(findings.samples.load(), 0) << "nothing ever streamed";
    findings.ExpectClean();
    kftest::ReportFigures(
        Describe(stamp ? "stamp" : "flip", "state-changes", static_cast<int>(findings.samples.load()), threads, calls,
                 findings, " rounds=" + std::to_string(rounds) + " failed_changes=" + std::to_string(failedChanges)));
}

INSTANTIATE_TEST_SUITE_P(Filters, StateChanges,
                         testing::Values(StateChangeCase{"Stamp", true}, StateChangeCase{"Flip", false}),
                         [](const testing::TestParamInfo<StateChangeCase>& info) { return info.param.name; });

}  // namespace
