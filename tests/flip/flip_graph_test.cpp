// The flip filter in real graphs (test source -> flip -> test sink, Wine's filter graph
// manager): what each setting does to the frames, row order, the settings across stop, run,
// flush and seek, quality messages, guard pages under every kind of setting, and SetFormat
// from two threads while frames flow.
#include "flip_test_support.h"

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "frame_flipper.h"

namespace {

uint8_t Hash(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t x = a * 0x9E3779B1u ^ b * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return static_cast<uint8_t>(x >> 24);
}

// The same picture whatever the row order: byte i of picture row r (counted from the top) of
// frame f depends on f, r and i only; padding bytes included.
void FillPicture(int frame, BYTE* buffer, const kftest::FrameLayout& l) {
    for (int32_t m = 0; m < l.height; ++m) {
        const int32_t fromTop = l.topDown ? m : l.height - 1 - m;
        BYTE* row = buffer + static_cast<size_t>(m) * l.stride;
        for (int32_t i = 0; i < l.stride; ++i) row[i] = Hash(frame, fromTop, i);
    }
}

kftest::SourceConfig Source(int32_t width, int32_t height, bool topDown = false, int frames = 3) {
    return kftest::VideoSource(width, height, topDown, frames, FillPicture);
}

// Source -> flip -> sink in one graph manager; the graph goes first when this is destroyed.
struct FlipGraph {
    FlipUnderTest flip;
    kf::ComPtr<kftest::CTestSource> source;
    kf::ComPtr<kftest::CTestSink> sink;
    kftest::TestGraph graph;

    // Makes the filters, lets `configure` set the flip filter up, and connects the three.
    testing::AssertionResult Build(const kftest::SourceConfig& cfg,
                                   const std::function<void(IFlipSettings*)>& configure = {}) {
        if (flip.Create() != S_OK || kftest::CTestSource::Create(cfg, source) != S_OK ||
            kftest::CTestSink::Create({}, sink) != S_OK)
            return testing::AssertionFailure() << "cannot make the filters";
        if (configure) configure(flip.settings.Get());
        const HRESULT hr = graph.Build(source.Get(), {flip.filter.Get()}, sink.Get());
        if (hr != S_OK) return testing::AssertionFailure() << "link " << graph.FailedLink() << " fails: " << hr;
        return testing::AssertionSuccess();
    }
};

struct Outcome {
    std::vector<kftest::SampleRecord> samples;
    std::vector<std::vector<BYTE>> inputs;  // what the source sent, sample by sample
    HRESULT deliver = E_FAIL;
};

// Runs the source's frames through a new flip filter after `configure` (none: defaults).
Outcome RunFlip(const kftest::SourceConfig& cfg, const std::function<void(IFlipSettings*)>& configure = {}) {
    Outcome out;
    FlipGraph g;
    const testing::AssertionResult built = g.Build(cfg, configure);
    EXPECT_TRUE(built);
    if (!built) return out;
    EXPECT_TRUE(g.graph.RunToCompletion());
    out.samples = g.sink->Samples();
    for (const kftest::SampleRecord& s : out.samples)
        out.inputs.push_back(g.source->ExpectedFrame(static_cast<int>(s.mediaStart)));
    out.deliver = g.source->LastDeliverResult();
    return out;
}

std::vector<BYTE> Flipped(std::vector<BYTE> frame, int32_t width, int32_t height, int32_t mode) {
    kf::FlipFrameReference(frame.data(), kf::MakeGeometry(width, height), mode);
    return frame;
}

// Every frame arrived, passed with S_OK and lost its discontinuity flag.
void ExpectAllPassed(const Outcome& o, const kftest::SourceConfig& cfg) {
    EXPECT_EQ(o.deliver, S_OK);
    ASSERT_EQ(o.samples.size(), static_cast<size_t>(cfg.frameCount));
    for (const kftest::SampleRecord& s : o.samples) {
        EXPECT_FALSE(s.discontinuity);
        EXPECT_EQ(s.actualLength, kftest::MakeLayout(cfg.width, cfg.height, cfg.topDown).imageBytes);
    }
}

// The picture rows of a frame, top first.
std::vector<std::vector<BYTE>> Picture(const std::vector<BYTE>& frame, const kftest::FrameLayout& l) {
    std::vector<std::vector<BYTE>> rows;
    for (int32_t r = 0; r < l.height; ++r) {
        const int32_t m = l.topDown ? r : l.height - 1 - r;
        const BYTE* row = frame.data() + static_cast<size_t>(m) * l.stride;
        rows.emplace_back(row, row + l.stride);
    }
    return rows;
}

}  // namespace

TEST_F(FlipTest, WhatEachSettingDoesToTheFrames) {
    constexpr LONG kDefault = LONG_MIN;  // no SetFormat
    struct Case {
        const char* what;
        int32_t videoWidth, videoHeight;
        LONG width, height, mode;                 // SetFormat, unless width is kDefault
        bool changes;                             // else every frame passes as it came
        int32_t flipWidth, flipHeight, flipMode;  // what the changed frames must show
    } cases[] = {
        {"the default mirrors", 720, 480, kDefault, 0, 0, true, 720, 480, FlipMirror},
        {"upside down", 720, 480, 720, 480, 2, true, 720, 480, FlipVertical},
        {"mode 0 mirrors", 720, 480, 720, 480, 0, true, 720, 480, FlipMirror},
        {"mode 6 mirrors", 720, 480, 720, 480, 6, true, 720, 480, FlipMirror},
        {"mode -1 mirrors", 720, 480, 720, 480, -1, true, 720, 480, FlipMirror},
        {"fields flipped", 720, 480, 720, 480, 4, true, 720, 480, FlipFieldsVertical},
        {"fields turned", 720, 480, 720, 480, 5, true, 720, 480, FlipFieldsHalfTurn},
        {"half turn at stride 964", 321, 240, 321, 240, 3, true, 321, 240, FlipHalfTurn},
        {"width 0", 720, 480, 0, 480, 2, false, 0, 0, 0},
        {"width -10", 720, 480, -10, 480, 2, false, 0, 0, 0},
        {"640x480 video, default settings", 640, 480, kDefault, 0, 0, false, 0, 0, 0},
        // Only the first 480 memory rows are rearranged, among themselves.
        {"720x576 video, default settings", 720, 576, kDefault, 0, 0, true, 720, 480, FlipMirror},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kftest::SourceConfig cfg = Source(c.videoWidth, c.videoHeight);
        const Outcome o = RunFlip(cfg, [&](IFlipSettings* s) {
            if (c.width != kDefault) {
                EXPECT_EQ(s->SetFormat(c.width, c.height, c.mode), S_OK);
            }
        });
        ExpectAllPassed(o, cfg);
        for (size_t i = 0; i < o.samples.size(); ++i) {
            const std::vector<BYTE>& in = o.inputs[i];
            if (!c.changes) {
                EXPECT_EQ(o.samples[i].bytes, in);
                continue;
            }
            EXPECT_NE(o.samples[i].bytes, in);
            EXPECT_EQ(o.samples[i].bytes, Flipped(in, c.flipWidth, c.flipHeight, c.flipMode));
            const size_t untouchedFrom = static_cast<size_t>(kf::ComputeStride(c.flipWidth)) * c.flipHeight;
            EXPECT_TRUE(std::equal(in.begin() + std::min(untouchedFrom, in.size()), in.end(),
                                   o.samples[i].bytes.begin() + std::min(untouchedFrom, in.size())));
        }
    }
}

// A sample that comes with a type (frame 1 of 4) gets the answer the input's QueryAccept gives
// that type while the graph streams: a refused one is not flipped nor delivered, and after a
// seek the stream goes on, flipped by the settings; the connected type itself is taken, and
// the sample goes downstream still carrying it.
TEST_F(FlipTest, SampleWithATypeIsTakenOnlyAsQueryAcceptTakesTheType) {
    const kftest::FrameLayout layout = kftest::MakeLayout(64, 32, false);
    for (const kftest::TypeChange& change : kftest::TypeChanges(layout)) {
        SCOPED_TRACE(change.what);
        kftest::SourceConfig cfg = Source(layout.width, layout.height, false, 4);
        cfg.attachedType = change.type;
        cfg.attachedTypeFrame = 1;
        FlipGraph g;
        ASSERT_TRUE(g.Build(cfg, [](IFlipSettings* s) { s->SetFormat(64, 32, FlipHalfTurn); }));
        std::vector<LONGLONG> frames;
        ASSERT_TRUE(kftest::StreamAcrossTypeChange(g.graph, g.source.Get(), g.flip.filter.Get(), change, frames));
        const std::vector<kftest::SampleRecord> samples = g.sink->Samples();
        ASSERT_EQ(samples.size(), frames.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(samples[i].mediaStart, frames[i]);
            EXPECT_EQ(samples[i].bytes,
                      Flipped(g.source->ExpectedFrame(static_cast<int>(frames[i])), 64, 32, FlipHalfTurn));
            EXPECT_FALSE(samples[i].discontinuity);
            ASSERT_EQ(samples[i].typeAttached, change.accepted && i == 1);
            if (samples[i].typeAttached) {
                EXPECT_TRUE(samples[i].attachedType == change.type);
            }
        }
    }
}

TEST_F(FlipTest, TopDownVideoGivesTheSamePicture) {
    // Heights of every class the field modes know: a multiple of 4, 2 mod 4, odd.
    for (int32_t height : {480, 22, 7}) {
        for (LONG mode : {1, 2, 3, 4, 5}) {
            SCOPED_TRACE(testing::Message() << "height " << height << " mode " << mode);
            const int32_t width = height == 480 ? 720 : 13;
            auto configure = [&](IFlipSettings* s) { s->SetFormat(width, height, mode); };
            const kftest::SourceConfig bottomUp = Source(width, height, false, 2);
            const kftest::SourceConfig topDown = Source(width, height, true, 2);
            const Outcome a = RunFlip(bottomUp, configure), b = RunFlip(topDown, configure);
            ExpectAllPassed(a, bottomUp);
            ExpectAllPassed(b, topDown);
            for (size_t i = 0; i < std::min(a.samples.size(), b.samples.size()); ++i) {
                EXPECT_NE(a.samples[i].bytes, a.inputs[i]);
                EXPECT_EQ(Picture(a.samples[i].bytes, kftest::MakeLayout(width, height, false)),
                          Picture(b.samples[i].bytes, kftest::MakeLayout(width, height, true)));
            }
        }
    }
}

TEST_F(FlipTest, SettingsSurviveStopRunFlushAndSeek) {
    const kftest::SourceConfig cfg = Source(40, 30, false, 6);
    FlipGraph g;
    ASSERT_TRUE(g.Build(cfg, [](IFlipSettings* s) { EXPECT_EQ(s->SetFormat(40, 30, FlipHalfTurn), S_OK); }));
    kftest::TestGraph& graph = g.graph;
    kftest::CTestSink* sink = g.sink.Get();
    kftest::CTestSource* source = g.source.Get();

    auto expectTurned = [&](size_t expectedFrames) {
        const std::vector<kftest::SampleRecord> samples = sink->Samples();
        EXPECT_EQ(samples.size(), expectedFrames);
        for (const kftest::SampleRecord& s : samples)
            EXPECT_EQ(s.bytes, Flipped(source->ExpectedFrame(static_cast<int>(s.mediaStart)), 40, 30, FlipHalfTurn))
                << "frame " << s.mediaStart;
    };
    ASSERT_TRUE(graph.RunToCompletion());
    expectTurned(6);

    // Stop and run again from the start.
    ASSERT_EQ(graph.Stop(), S_OK);
    sink->ClearRecords();
    ASSERT_EQ(graph.Seek(0), S_OK);
    ASSERT_TRUE(graph.RunToCompletion());
    expectTurned(6);

    // A seek while paused flushes the stream and restarts it at frame 3.
    ASSERT_EQ(graph.Stop(), S_OK);
    ASSERT_EQ(graph.Pause(), S_OK);
    const int flushesBefore = sink->BeginFlushCount();
    sink->ClearRecords();
    ASSERT_EQ(graph.Seek(3 * cfg.frameDuration), S_OK);
    EXPECT_GT(sink->BeginFlushCount(), flushesBefore);
    sink->ClearRecords();
    ASSERT_TRUE(graph.RunToCompletion());
    const std::vector<kftest::SampleRecord> afterSeek = sink->Samples();
    ASSERT_FALSE(afterSeek.empty());
    EXPECT_GE(afterSeek.front().mediaStart, 3);
    expectTurned(afterSeek.size());
    const CFlipFilter::Settings s = g.flip.impl->CurrentSettings();
    EXPECT_EQ(s.geometry.width, 40);
    EXPECT_EQ(s.geometry.height, 30);
    EXPECT_EQ(s.mode, FlipHalfTurn);
}

TEST_F(FlipTest, QualityMessagesReachTheSource) {
    FlipGraph g;
    ASSERT_TRUE(g.Build(Source(16, 8)));
    Quality q{Famine, 750, -20000, 123456};
    EXPECT_TRUE(SUCCEEDED(g.sink->SendQuality(q)));
    const std::vector<kftest::QualityRecord> got = g.source->QualityMessages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].quality.Type, Famine);
    EXPECT_EQ(got[0].quality.Proportion, 750);
    EXPECT_EQ(got[0].quality.Late, -20000);
    EXPECT_EQ(got[0].quality.TimeStamp, 123456);
}

TEST_F(FlipTest, GuardPagesCatchNothingForAnySetting) {
    // 64 x 48 video: 9216-byte buffers that end at a no-access page. Settings that fit flip
    // (even on the wrong grid of pixels); the others pass every frame as it came.
    struct Case {
        LONG width, height, mode;
        bool fits;
    } cases[] = {
        {64, 48, 1, true},         {64, 48, 2, true},
        {64, 48, 3, true},         {64, 48, 4, true},
        {64, 48, 5, true},         {63, 48, 3, true},
        {1, 1, 3, true},           {1, 2304, 2, true},
        {1, 2305, 2, false},       {3072, 1, 3, true},
        {3073, 1, 1, false},       {65, 48, 5, false},
        {64, 49, 2, false},        {64, 47, 5, true},
        {INT32_MAX, 48, 1, false}, {INT32_MAX, INT32_MAX, 3, false},
        {715827882, 1, 1, false},  {64, INT32_MAX, 2, false},
        {INT32_MIN, 48, 1, false}, {0, 0, 3, false},
        {64, -48, 3, false},       {64, INT32_MIN, 4, false},
    };
    for (kftest::SourceAllocatorMode allocator :
         {kftest::SourceAllocatorMode::Own, kftest::SourceAllocatorMode::OwnReadOnly}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "SetFormat(" << c.width << ", " << c.height << ", " << c.mode
                                            << "), read-only " << (allocator != kftest::SourceAllocatorMode::Own));
            kftest::SourceConfig cfg = Source(64, 48, false, 2);
            cfg.allocator = allocator;
            const Outcome o = RunFlip(cfg, [&](IFlipSettings* s) { s->SetFormat(c.width, c.height, c.mode); });
            ExpectAllPassed(o, cfg);
            for (size_t i = 0; i < o.samples.size(); ++i) {
                EXPECT_TRUE(o.samples[i].guardedEnd);
                EXPECT_EQ(o.samples[i].bytes, c.fits ? Flipped(o.inputs[i], c.width, c.height, c.mode) : o.inputs[i]);
            }
        }
    }
}

TEST_F(FlipTest, ValidLengthDecidesWhetherTheFrameFits) {
    // One row of 3072 pixels needs all 9216 bytes: with one byte fewer reported valid, the
    // frame passes as it came.
    for (long valid : {9216L, 9215L}) {
        kftest::SourceConfig cfg = Source(64, 48, false, 2);
        cfg.actualLength = valid;
        const Outcome o = RunFlip(cfg, [](IFlipSettings* s) { s->SetFormat(3072, 1, FlipMirror); });
        ASSERT_EQ(o.samples.size(), 2u);
        for (size_t i = 0; i < o.samples.size(); ++i) {
            EXPECT_FALSE(o.samples[i].discontinuity);
            std::vector<BYTE> in = o.inputs[i];
            in.resize(static_cast<size_t>(valid));
            EXPECT_EQ(o.samples[i].bytes, valid == 9216 ? Flipped(in, 3072, 1, FlipMirror) : in) << valid;
        }
    }
}

TEST_F(FlipTest, TwoThreadsSwitchingSettingsNeverMixThem) {
    // A fits the 64 x 48 video; B is narrow and tall and fits too, but a mixture of A's width
    // and B's height would reach far past the buffer, and any other mixture flips differently.
    struct Config {
        LONG width, height, mode;
    };
    const Config a{64, 48, FlipVertical}, b{16, 190, FlipHalfTurn};
    FlipGraph g;
    ASSERT_TRUE(g.Build(Source(64, 48, false, 400)));

    std::atomic<bool> stop{false};
    auto switcher = [&](Config first, Config second) {
        IFlipSettings* settings = g.flip.settings.Get();
        while (!stop.load()) {
            settings->SetFormat(first.width, first.height, first.mode);
            settings->SetFormat(second.width, second.height, second.mode);
        }
    };
    std::thread one(switcher, a, b), two(switcher, b, a);
    const testing::AssertionResult completed = g.graph.RunToCompletion();
    stop = true;
    one.join();
    two.join();
    ASSERT_TRUE(completed);

    const std::vector<kftest::SampleRecord> samples = g.sink->Samples();
    ASSERT_EQ(samples.size(), 400u);
    int underA = 0, underB = 0;
    for (const kftest::SampleRecord& s : samples) {
        const std::vector<BYTE> in = g.source->ExpectedFrame(static_cast<int>(s.mediaStart));
        const bool isA = s.bytes == Flipped(in, a.width, a.height, a.mode);
        const bool isB = s.bytes == Flipped(in, b.width, b.height, b.mode);
        ASSERT_TRUE(isA || isB) << "frame " << s.mediaStart << " is a mixture";
        underA += isA;
        underB += isB;
    }
    std::printf("frames flipped under A: %d, under B: %d\n", underA, underB);
}
