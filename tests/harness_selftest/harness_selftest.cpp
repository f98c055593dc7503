// The harness's own tests: the guard-paged allocator on its own, and the test source and sink
// in real graphs of the system filter graph manager, directly joined or with a small in-place
// filter between them (which XORs every byte, so a sample that bypassed it shows).
#include <thread>
#include "harness.h"
#include "transform_inplace.h"

namespace {
using namespace kftest;

constexpr BYTE kXor = 0x5A;
constexpr DWORD kWaitMs = TestGraph::kDefaultTimeoutMs;
const CLSID CLSID_XorTestFilter = {0xe0006c6e, 0x2b66, 0x4e79, {0xb6, 0x0f, 0xff, 0xa8, 0x0d, 0xab, 0xa6, 0x70}};

// The in-place filter of these tests: XORs every valid byte and clears the discontinuity flag.
class CXorFilter : public CTransInPlaceFilter {
public:
    // The pointer owns the filter before hr is looked at, so a failed construction is released and
    // the caller gets null.
    static kf::ComPtr<IBaseFilter> Make() {
        HRESULT hr = S_OK;
        kf::ComPtr<IBaseFilter> filter(new CXorFilter(&hr));
        return SUCCEEDED(hr) ? filter : nullptr;
    }
    HRESULT CheckInputType(const CMediaType* mt) override {
        // Looks at the major type and subtype only; a wrong bit count or format type would pass
        // here. That is why the refusal cases with this filter use the subtype.
        return *mt->Type() == MEDIATYPE_Video && *mt->Subtype() == MEDIASUBTYPE_RGB24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Transform(IMediaSample* sample) override {
        BYTE* data = nullptr;
        KF_RETURN_IF_FAILED(sample->GetPointer(&data));
        const long length = sample->GetActualDataLength();
        // Only the valid bytes change, in the sample itself. For a read-only input the base class
        // passes a copy, so the source's buffer stays as it was.
        for (long i = 0; i < length; ++i) data[i] ^= kXor;
        sample->SetDiscontinuity(FALSE);
        return S_OK;
    }

private:
    explicit CXorFilter(HRESULT* phr) : CTransInPlaceFilter(L"xor test filter", nullptr, CLSID_XorTestFilter, phr) {}
};

// Takes its argument by value, so the caller's frame is not altered.
std::vector<BYTE> Xored(std::vector<BYTE> bytes) {
    for (BYTE& b : bytes) b ^= kXor;
    return bytes;
}

// The source writes the frame number as media start, so this list can be compared with Range to
// find lost, repeated or reordered frames.
std::vector<LONGLONG> MediaStarts(const std::vector<SampleRecord>& samples) {
    std::vector<LONGLONG> starts;
    for (const SampleRecord& s : samples) starts.push_back(s.mediaStart);
    return starts;
}

// The end is exclusive: Range(1, 4) is 1, 2, 3.
std::vector<LONGLONG> Range(int first, int end) {
    std::vector<LONGLONG> frames;
    for (int i = first; i < end; ++i) frames.push_back(i);
    return frames;
}

// A graph of source, optional XOR filter and sink; TearDown releases it and checks that every
// framework object is gone.
class GraphTest : public testing::Test {
protected:
    // Returns void because the ASSERT macros can only be used in a void function. Without
    // withFilter the filter member stays null, which is how Build and Expected know of a direct
    // connection.
    void Make(const SourceConfig& config, bool withFilter, const SinkConfig& sinkConfig = {}) {
        ASSERT_EQ(CTestSource::Create(config, source), S_OK);
        ASSERT_EQ(CTestSink::Create(sinkConfig, sink), S_OK);
        if (withFilter) {
            filter = CXorFilter::Make();
            ASSERT_TRUE(filter);
        }
    }
    HRESULT Build() {
        std::vector<IBaseFilter*> middle;
        if (filter) middle.push_back(filter.Get());
        return graph.Build(source.Get(), middle, sink.Get());
    }
    // Frame f as the sink should see it.
    std::vector<BYTE> Expected(int f) const {
        return filter ? Xored(source->ExpectedFrame(f)) : source->ExpectedFrame(f);
    }
    void TearDown() override {
        // The graph holds references to its filters, so it goes first. The baseline is checked
        // only once the fixture's own pointers are gone too; a reference leaked by a test shows up
        // here.
        graph.Release();
        filter.Reset();
        sink.Reset();
        source.Reset();
        EXPECT_TRUE(baseline.IsBack());
    }

    LiveObjectBaseline baseline;  // first, so that it sees the count before anything is made
    kf::ComPtr<CTestSource> source;
    kf::ComPtr<CTestSink> sink;
    kf::ComPtr<IBaseFilter> filter;
    TestGraph graph;
};

// ---------------------------------------------------------------------------------------------
// Streaming: every frame arrives, byte for byte, with its flags and times, in guarded buffers.

struct StreamCase {
    const char* name;
    int32_t width, height;
    bool topDown;
    SourceAllocatorMode allocator;
    bool withFilter;
    SampleOrigin origin;  // where the sink's buffers must come from
};

// GoogleTest finds this by argument type and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamTest : public GraphTest, public testing::WithParamInterface<StreamCase> {};

TEST_P(StreamTest, DeliversEveryFrameExactly) {
    const StreamCase& c = GetParam();
    SourceConfig config;
    config.width = c.width;
    config.height = c.height;
    config.topDown = c.topDown;
    config.frameCount = 5;
    config.allocator = c.allocator;
    Make(config, c.withFilter);
    ASSERT_EQ(Build(), S_OK);
    ASSERT_TRUE(graph.RunToCompletion());

    const FrameLayout layout = source->Layout();
    // The type on the sink's own link, which with a filter present is the one that the filter
    // passed on.
    const CMediaType connected = sink->ConnectedType();
    ASSERT_EQ(connected.FormatLength(), sizeof(VIDEOINFOHEADER));
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(connected.Format());
    EXPECT_EQ(vih->bmiHeader.biWidth, c.width);
    // A negative height in the header marks a top-down image: TinyTopDown, 3 x 2, must show -2.
    EXPECT_EQ(vih->bmiHeader.biHeight, c.topDown ? -c.height : c.height);
    // Rows are padded to four bytes: 33 pixels take 99 bytes, stored as 100, so the seven rows of
    // the 33 x 7 cases make 700.
    EXPECT_EQ(vih->bmiHeader.biSizeImage, static_cast<DWORD>(layout.imageBytes));

    const std::vector<SampleRecord> samples = sink->Samples();
    ASSERT_EQ(samples.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const SampleRecord& s = samples[i];
        EXPECT_EQ(s.actualLength, layout.imageBytes);
        // DecideBufferSize asks for exactly one frame, so there is no slack behind the pixels in
        // which an overrun could go unseen.
        EXPECT_EQ(s.bufferSize, layout.imageBytes);
        EXPECT_TRUE(s.bytes == Expected(i));
        EXPECT_EQ(s.discontinuity, !c.withFilter);  // the source sets it, the filter clears it
        EXPECT_TRUE(s.syncPoint);
        EXPECT_EQ(s.timeResult, S_OK);
        EXPECT_EQ(s.start, i * config.frameDuration);
        EXPECT_EQ(s.stop, (i + 1) * config.frameDuration);
        EXPECT_EQ(s.mediaTimeResult, S_OK);
        EXPECT_EQ(s.mediaStart, i);
        EXPECT_EQ(s.mediaStop, i + 1);
        EXPECT_EQ(s.origin, c.origin);
        // Both harness allocators end their buffers at a guard page; the system allocator, whose
        // origin is Other, does not.
        EXPECT_EQ(s.guardedEnd, c.origin != SampleOrigin::Other);
    }
    EXPECT_EQ(sink->EndOfStreamCount(), 1);
    const std::vector<SegmentRecord> segments = sink->Segments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].start, 0);
    EXPECT_EQ(segments[0].stop, 5 * config.frameDuration);
    EXPECT_EQ(segments[0].rate, 1.0);
    // The source's count is compared as well, so a frame dropped between it and the sink can be
    // told from one never sent.
    EXPECT_EQ(source->FramesDelivered(), 5);
    EXPECT_EQ(source->LastDeliverResult(), S_OK);
}

// The rows vary orientation, row padding and buffer route. Where the source's buffers are
// read-only and the filter is present, the filter must copy, so the samples that arrive come from
// the sink's allocator.
const StreamCase kStreamCases[] = {
    {"OnePixel", 1, 1, false, SourceAllocatorMode::Own, false, SampleOrigin::SourceAllocator},
    {"TinyTopDown", 3, 2, true, SourceAllocatorMode::Own, false, SampleOrigin::SourceAllocator},
    {"PaddedReadOnly", 33, 7, false, SourceAllocatorMode::OwnReadOnly, false, SampleOrigin::SourceAllocator},
    {"SinkAllocatorTopDown", 64, 48, true, SourceAllocatorMode::Downstream, false, SampleOrigin::SinkAllocator},
    {"InPlaceTallNarrow", 1, 17, false, SourceAllocatorMode::Own, true, SampleOrigin::SourceAllocator},
    {"InPlaceCopyPathTopDown", 33, 7, true, SourceAllocatorMode::OwnReadOnly, true, SampleOrigin::SinkAllocator},
    // The filter's input connects first, while its output has no allocator to offer: the
    // source gets the system allocator, which the filter then hands on to the sink.
    {"InPlaceSystemAllocator", 100, 3, false, SourceAllocatorMode::Downstream, true, SampleOrigin::Other},
    {"InPlaceFullSize", 720, 480, false, SourceAllocatorMode::Own, true, SampleOrigin::SourceAllocator},
    {"InPlaceFullSizeCopyPath", 720, 480, true, SourceAllocatorMode::OwnReadOnly, true, SampleOrigin::SinkAllocator},
};
// GoogleTest needs these names to be unique and made of letters, digits and underscores, so a new
// row must follow that too.
INSTANTIATE_TEST_SUITE_P(Graphs, StreamTest, testing::ValuesIn(kStreamCases),
                         [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// A short actual length and a caller's filler both reach the sink as given, on either path.
class ContentTest : public GraphTest, public testing::WithParamInterface<SourceAllocatorMode> {};

TEST_P(ContentTest, ShortActualLengthAndCustomFiller) {
    SourceConfig config;
    config.width = 9;
    config.height = 5;
    config.frameCount = 3;
    config.allocator = GetParam();
    // Nine pixels take 27 bytes, padded to 28; five rows make 140, so 133 bytes are declared valid
    // and the last row is cut short.
    config.actualLength = MakeLayout(9, 5, false).imageBytes - 7;
    config.filler = [](int frame, BYTE* buffer, const FrameLayout& layout) {
        // The frame number shifts the whole pattern by 40, so neighbouring frames differ in every
        // byte and a mix-up shows.
        for (int32_t i = 0; i < layout.imageBytes; ++i) buffer[i] = static_cast<BYTE>(frame * 40 + i);
    };
    Make(config, true);
    ASSERT_EQ(Build(), S_OK);
    ASSERT_TRUE(graph.RunToCompletion());
    const std::vector<SampleRecord> samples = sink->Samples();
    ASSERT_EQ(samples.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::vector<BYTE> expected = Expected(i);
        // For frame 2 the filler gives 2 * 40 + 1 = 81 (0x51), and XOR with 0x5A makes it 0x0B.
        ASSERT_EQ(expected[1], static_cast<BYTE>((i * 40 + 1) ^ kXor));  // the filler's, not the default
        // Expected returns the full 140 bytes, while the sink records the valid 133 only.
        expected.resize(static_cast<size_t>(config.actualLength));
        EXPECT_EQ(samples[i].actualLength, config.actualLength);
        EXPECT_TRUE(samples[i].bytes == expected);
    }
}
// With Own the filter works in the source's buffer, with OwnReadOnly on a copy; the copy must
// carry the short length along.
INSTANTIATE_TEST_SUITE_P(Paths, ContentTest,
                         testing::Values(SourceAllocatorMode::Own, SourceAllocatorMode::OwnReadOnly));

// ---------------------------------------------------------------------------------------------
// Connection: a type the sink or the filter refuses fails that link; nothing is left behind.

struct RefusedCase {
    const char* name;
    const GUID* subtype;
    const GUID* formatType;
    WORD bitCount;
    bool withFilter;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedTypeTest : public GraphTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTypeTest, FirstLinkFailsUnlessTheSinkTakesAnything) {
    const RefusedCase& c = GetParam();
    SourceConfig config;
    CMediaType type = MakeRgb24Type(MakeLayout(config.width, config.height, false));
    type.SetSubtype(c.subtype);
    type.SetFormatType(c.formatType);
    // Written into the format block that MakeRgb24Type allocated. The block stays a
    // VIDEOINFOHEADER even where the case changes the format type.
    reinterpret_cast<VIDEOINFOHEADER*>(type.Format())->bmiHeader.biBitCount = c.bitCount;
    config.offeredType = type;
    Make(config, c.withFilter);
    EXPECT_FALSE(SUCCEEDED(Build()));
    // Links count from 0 at the source. With the filter in place, link 0 is source to filter, so
    // it is the filter that refuses.
    EXPECT_EQ(graph.FailedLink(), 0);
    EXPECT_FALSE(sink->ConnectedType().IsValid());
    // The same source then connects to a sink that takes anything. This shows that the source was
    // willing to offer the type and that the refusal came from the strict sink's check.
    if (!c.withFilter) {
        kf::ComPtr<CTestSink> lenient;
        SinkConfig lenientConfig;
        lenientConfig.acceptAnyType = true;
        ASSERT_EQ(CTestSink::Create(lenientConfig, lenient), S_OK);
        ASSERT_EQ(graph.Add(lenient.Get(), L"Lenient sink"), S_OK);
        EXPECT_EQ(graph.Connect(source.Get(), lenient.Get()), S_OK);
        // The type has to arrive unchanged, with the odd field still in it.
        EXPECT_TRUE(lenient->ConnectedType() == type);
    }
}

// Each row alters one property of a valid RGB24 type and leaves the others, so a refusal can be
// put down to that property. The Rgb32 rows, for instance, keep the bit count of 24.
const RefusedCase kRefusedCases[] = {
    {"Rgb32", &MEDIASUBTYPE_RGB32, &FORMAT_VideoInfo, 24, false},
    {"NoVideoInfo", &MEDIASUBTYPE_RGB24, &FORMAT_None, 24, false},
    {"SixteenBits", &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo, 16, false},
    {"FilterRefusesRgb32", &MEDIASUBTYPE_RGB32, &FORMAT_VideoInfo, 24, true},
};
INSTANTIATE_TEST_SUITE_P(Types, RefusedTypeTest, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Seeking through the graph reaches the source (through the filter) and restarts the stream.

// The graph's state at the seek, after a first pass to the end.
enum class SeekState { Stopped, Paused, Running };

struct SeekCase {
    const char* name;
    SeekState state;
    int first, end;  // frames; end -1: no stop position
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class SeekTest : public GraphTest, public testing::WithParamInterface<SeekCase> {};

TEST_P(SeekTest, RestartsAtTheFrameSoughtTo) {
    const SeekCase& c = GetParam();
    SourceConfig config;
    config.frameCount = 6;
    Make(config, true);
    ASSERT_EQ(Build(), S_OK);
    LONGLONG duration = 0;
    // The question enters at the sink and is passed up through the filter; only the source knows
    // the answer.
    ASSERT_EQ(graph.Seeking()->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 6 * config.frameDuration);
    // The worker has finished but is still joinable, so a seek in the running state must start a
    // new stream, not just move the position.
    ASSERT_TRUE(graph.RunToCompletion());
    if (c.state != SeekState::Running) {
        ASSERT_EQ(graph.Stop(), S_OK);
    }
    if (c.state == SeekState::Paused) {
        // After a stop, pausing starts no worker, because the source waits for Run. The seek still
        // flushes, but the new stream begins only with the run below.
        ASSERT_EQ(graph.Pause(), S_OK);
    }
    // Drops the records of the first pass; the flush, sample and end counts below belong to the
    // seek and what follows it.
    sink->ClearRecords();

    const REFERENCE_TIME start = c.first * config.frameDuration;
    const HRESULT seek = c.end < 0 ? graph.Seek(start) : graph.Seek(start, c.end * config.frameDuration);
    ASSERT_EQ(seek, S_OK);
    // An active graph flushes on the seek.
    if (c.state != SeekState::Stopped) {
        // The number of flushes is left open, but each begin must have its end.
        EXPECT_GE(sink->BeginFlushCount(), 1);
        EXPECT_EQ(sink->EndFlushCount(), sink->BeginFlushCount());
    } else {
        EXPECT_EQ(sink->BeginFlushCount(), 0);
    }
    // A running graph starts the new stream by itself, so the test only waits for it; the other
    // two states need a run.
    ASSERT_TRUE(c.state == SeekState::Running ? graph.WaitForCompletion() : graph.RunToCompletion());

    const std::vector<SeekRecord> seeks = source->Seeks();
    EXPECT_EQ(sink->EndOfStreamCount(), 1);
    ASSERT_FALSE(seeks.empty());
    // The last request is the one that counts; the graph may have sent others before it.
    EXPECT_EQ(seeks.back().current, start);
    EXPECT_EQ(seeks.back().currentFlags & AM_SEEKING_PositioningBitsMask,
              static_cast<DWORD>(AM_SEEKING_AbsolutePositioning));
    const int end = c.end < 0 ? config.frameCount : c.end;
    const std::vector<SampleRecord> samples = sink->Samples();
    EXPECT_EQ(MediaStarts(samples), Range(c.first, end));
    for (const SampleRecord& s : samples) {
        EXPECT_TRUE(s.bytes == Expected(static_cast<int>(s.mediaStart)));
        // Stream times start at zero again after a seek: when seeking to frame 3, frame 5 starts
        // at two frame durations.
        EXPECT_EQ(s.start, (s.mediaStart - c.first) * config.frameDuration);  // segment time
    }
    const std::vector<SegmentRecord> segments = sink->Segments();
    ASSERT_FALSE(segments.empty());
    // Only the last segment is compared, since the records may hold more than one.
    EXPECT_EQ(segments.back().start, start);
    EXPECT_EQ(segments.back().stop, end * config.frameDuration);
}

// The end is exclusive: {1, 4} plays frames 1, 2 and 3, and {0, 2} plays 0 and 1.
const SeekCase kSeekCases[] = {
    {"StoppedToFrame2", SeekState::Stopped, 2, -1},    {"StoppedToFrames1To3", SeekState::Stopped, 1, 4},
    {"PausedToFrame3", SeekState::Paused, 3, -1},      {"RunningBackToFrame3", SeekState::Running, 3, -1},
    {"RunningToFrames0To2", SeekState::Running, 0, 2},
};
INSTANTIATE_TEST_SUITE_P(Positions, SeekTest, testing::ValuesIn(kSeekCases),
                         [](const testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// State changes while frames flow (a paced source) lose and repeat nothing.

// Pause holds the stream and Run resumes it where it was; Stop ends it (no end of stream) and
// Run starts it again from the first frame.
class InterruptTest : public GraphTest, public testing::WithParamInterface<bool> {};

TEST_P(InterruptTest, NextRunDeliversTheWholeStreamOnce) {
    const bool stop = GetParam();
    SourceConfig config;
    config.frameCount = 12;
    // Twelve frames with 5 ms between them take at least 55 ms, which leaves room to interrupt the
    // stream after the second sample.
    config.intervalMs = 5;
    Make(config, true);
    ASSERT_EQ(Build(), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    // With two frames already through, a resume that began again at frame 0 would show up as
    // repeats.
    ASSERT_TRUE(sink->WaitForSamples(2, kWaitMs));
    ASSERT_EQ(stop ? graph.Stop() : graph.Pause(), S_OK);
    // After a stop the next run repeats the stream from frame 0, so the early samples are dropped.
    // After a pause they are kept, and the two parts together must give 0 to 11 once each.
    if (stop) {
        EXPECT_EQ(sink->EndOfStreamCount(), 0);
        sink->ClearRecords();
    }
    ASSERT_TRUE(graph.RunToCompletion());
    EXPECT_EQ(MediaStarts(sink->Samples()), Range(0, 12));
    EXPECT_EQ(sink->EndOfStreamCount(), 1);
}
INSTANTIATE_TEST_SUITE_P(PauseOrStop, InterruptTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Stop" : "Pause"; });

// ---------------------------------------------------------------------------------------------
// Quality messages from the sink reach the source, passed on by the in-place filter.

class QualityTest : public GraphTest, public testing::WithParamInterface<bool> {};

TEST_P(QualityTest, ReachesTheSource) {
    const bool withFilter = GetParam();
    Make(SourceConfig{}, withFilter);
    // Before Build the sink's pin has no peer to send to.
    EXPECT_EQ(sink->SendQuality(Quality{}), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(Build(), S_OK);
    ASSERT_TRUE(graph.RunToCompletion());
    // Four different values in the order type, proportion, late, time stamp, so swapped fields
    // would be noticed.
    const Quality q{Famine, 700, -20000, 1234567};
    EXPECT_EQ(sink->SendQuality(q), S_OK);
    const std::vector<QualityRecord> got = source->QualityMessages();
    ASSERT_EQ(got.size(), 1u);
    // The in-place filter passes the message on under its own name, so the source sees its direct
    // neighbour as the sender, not the sink.
    const IBaseFilter* sender = withFilter ? filter.Get() : static_cast<IBaseFilter*>(sink.Get());
    EXPECT_EQ(got[0].sender, sender);
    EXPECT_EQ(got[0].quality.Type, Famine);
    EXPECT_EQ(got[0].quality.Proportion, 700);
    EXPECT_EQ(got[0].quality.Late, -20000);
    EXPECT_EQ(got[0].quality.TimeStamp, 1234567);
}
INSTANTIATE_TEST_SUITE_P(Chains, QualityTest, testing::Bool());

// ---------------------------------------------------------------------------------------------
// Bad input to the harness itself gets a clear result.

TEST_F(GraphTest, RefusesBadArguments) {
    kf::ComPtr<CTestSource> refused;
    // Each entry starts from the default configuration and spoils it in one respect, so no other
    // check can be the cause of the refusal.
    const SourceConfig bad[] = {
        [] {
            SourceConfig c;
            c.width = 0;
            return c;
        }(),
        [] {
            SourceConfig c;
            c.height = -3;
            return c;
        }(),
        [] {
            SourceConfig c;
            c.frameCount = -1;
            return c;
        }(),
        [] {
            SourceConfig c;
            c.bufferCount = 0;
            return c;
        }(),
        [] {
            SourceConfig c;
            // A row takes 60000 bytes and 20000 rows make 1,200,000,000, above the source's limit
            // of 268,435,456.
            c.width = 20000;
            c.height = 20000;
            return c;
        }(),  // 1.2 GB a frame
        [] {
            SourceConfig c;
            c.width = 0x7FFFFFFF;
            return c;
        }(),  // stride overflows
    };
    for (const SourceConfig& c : bad) {
        EXPECT_EQ(CTestSource::Create(c, refused), E_INVALIDARG);
        EXPECT_FALSE(refused);
    }
    // No graph yet.
    EXPECT_EQ(graph.Connect(nullptr, nullptr), E_UNEXPECTED);
    // Nothing has been built, so the calls must say E_UNEXPECTED; the wait with a timeout of 0
    // returns false at once.
    EXPECT_EQ(graph.Run(), E_UNEXPECTED);
    EXPECT_EQ(graph.Seek(0), E_UNEXPECTED);
    EXPECT_FALSE(graph.WaitForCompletion(0));
    EXPECT_EQ(graph.Add(nullptr, L"none"), E_POINTER);
    Make(SourceConfig{}, false);
    LONGLONG position = 0;
    // This pointer holds a reference on the sink itself. As a local it is gone before TearDown
    // compares the object count.
    kf::ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(sink->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()), S_OK);
    // The sink is made but not connected, so its seeking has no upstream pin to ask.
    EXPECT_EQ(seeking->GetCurrentPosition(&position), VFW_E_NOT_CONNECTED);
}

TEST(LiveObjectBaselineTest, SeesAnObjectThatIsStillAlive) {
    LiveObjectBaseline baseline;
    kf::ComPtr<CTestSink> sink;
    ASSERT_EQ(CTestSink::Create({}, sink), S_OK);
    // Shows that the check can fail at all; without this, a baseline that always agreed would make
    // the TearDown checks worthless.
    EXPECT_FALSE(baseline.IsBack());
    sink.Reset();
    EXPECT_TRUE(baseline.IsBack());
}

// ---------------------------------------------------------------------------------------------
// Guarded memory and the guarded allocator on their own.

TEST(GuardedBufferTest, EndsRightBeforeANoAccessPage) {
    // The sizes lie around the 4096-byte page: one byte, one below, exactly one page, one above,
    // and a large block. The fifth case puts a prefix in front of the data.
    const struct { size_t size, prefix; } cases[] = {{1, 0}, {4095, 0}, {4096, 0}, {4097, 0}, {100, 16}, {1 << 20, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto block = GuardedBuffer::Create(c.size, c.prefix);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->Size(), c.size);
        EXPECT_TRUE(IsFollowedByNoAccessPage(block->Data(), c.size));
        // One byte less and the next address is the block's own last byte, which is accessible.
        // Together with the line above, this pins the end to the exact byte.
        EXPECT_FALSE(IsFollowedByNoAccessPage(block->Data(), c.size - 1));
        block->Data()[0] = 1;
        // The size is cast to a signed type before it is negated; an unsigned value would wrap.
        if (c.prefix) block->Data()[-static_cast<ptrdiff_t>(c.prefix)] = 1;  // the prefix is writable
    }
    std::vector<BYTE> heap(64);
    EXPECT_FALSE(IsFollowedByNoAccessPage(heap.data(), heap.size()));
}

// A vectored handler gets no context of its own, so the expected address reaches it through this
// global.
ULONG_PTR g_expectedFault = 0;
LONG CALLBACK ExitOnExpectedFault(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    const bool expected = r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->NumberParameters >= 2 &&
                          r->ExceptionInformation[1] == g_expectedFault;
    // Ends the process on the spot, before another handler can deal with the fault. Code 3 means
    // the fault was at the expected address, 4 that it was any other exception.
    TerminateProcess(GetCurrentProcess(), expected ? 3 : 4);
    return EXCEPTION_CONTINUE_SEARCH;
}

TEST(GuardedBufferDeathTest, ReadingOneBytePastTheEndFaultsThere) {
    // In this style the child process runs the test from its start, rather than continuing from a
    // copy of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block has 300 bytes, so index 300 is the first one past the end. The volatile pointer
    // keeps the read from being optimised away, and the handler turns the fault into exit code 3.
    EXPECT_EXIT(
        {
            auto block = GuardedBuffer::Create(300);
            g_expectedFault = reinterpret_cast<ULONG_PTR>(block->Data() + 300);
            AddVectoredExceptionHandler(1, ExitOnExpectedFault);
            volatile BYTE* p = block->Data();
            std::printf("%d\n", p[300]);
        },
        testing::ExitedWithCode(3), "");
}

class AllocatorTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CreateGuardedAllocator(AllocatorRole::Sink, allocator), S_OK); }
    void TearDown() override {
        allocator.Reset();
        // Tests must drop their samples and other allocators before this, as those count as live
        // objects too.
        EXPECT_TRUE(baseline.IsBack());
    }
    // A shorthand for tests that care only about the result; the granted properties are dropped.
    HRESULT Set(long buffers, long size, long align = 1, long prefix = 0) {
        ALLOCATOR_PROPERTIES want{buffers, size, align, prefix}, got{};
        return allocator->SetProperties(&want, &got);
    }
    LiveObjectBaseline baseline;
    kf::ComPtr<IMemAllocator> allocator;
};

TEST_F(AllocatorTest, PropertiesAreCheckedAndBuffersPlacedAtTheGuard) {
    // A buffer ends at a page boundary, so its start is aligned only if the size is a multiple of
    // the alignment. 100 is no multiple of 3 or 8 and is refused; 96 with 8 and 100 with 4 fit.
    const struct {
        long buffers, size, align, prefix;
        HRESULT expected;
    } cases[] = {
        {0, 100, 1, 0, E_INVALIDARG},   {1, 0, 1, 0, E_INVALIDARG},     {1, 100, 1, -1, E_INVALIDARG},
        {1, 100, 3, 0, VFW_E_BADALIGN}, {1, 100, 8, 0, VFW_E_BADALIGN}, {2, 96, 8, 0, S_OK},
        {1, 100, 0, 0, S_OK},           {1, 100, 4, 16, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buffers << " x " << c.size << " align " << c.align);
        ALLOCATOR_PROPERTIES want{c.buffers, c.size, c.align, c.prefix}, got{};
        ASSERT_EQ(allocator->SetProperties(&want, &got), c.expected);
        // A refused row commits nothing, so the next one again starts with an uncommitted
        // allocator.
        if (c.expected != S_OK) continue;
        EXPECT_EQ(got.cbBuffer, c.size);
        EXPECT_EQ(got.cbAlign, c.align ? c.align : 1);
        ASSERT_EQ(allocator->Commit(), S_OK);
        // All buffers are held at the same time, so each must be a separate one. The vector dies
        // at the end of the round; samples still out would make the next SetProperties fail.
        std::vector<kf::ComPtr<IMediaSample>> samples(static_cast<size_t>(c.buffers));
        for (auto& s : samples) {
            ASSERT_EQ(allocator->GetBuffer(s.Put(), nullptr, nullptr, 0), S_OK);
            BYTE* data = nullptr;
            ASSERT_EQ(s->GetPointer(&data), S_OK);
            EXPECT_EQ(s->GetSize(), c.size);
            // A fresh sample declares its whole buffer valid until someone sets a shorter length.
            EXPECT_EQ(s->GetActualDataLength(), c.size);
            EXPECT_EQ(reinterpret_cast<ULONG_PTR>(data) % got.cbAlign, 0u);
            EXPECT_TRUE(IsFollowedByNoAccessPage(data, static_cast<size_t>(c.size)));
            EXPECT_EQ(OriginOf(s.Get()), SampleOrigin::SinkAllocator);
        }
        ASSERT_EQ(allocator->Decommit(), S_OK);
    }
}

TEST_F(AllocatorTest, CommitStatesAndOutstandingBuffers) {
    kf::ComPtr<IMediaSample> a, b, c;
    EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
    ASSERT_EQ(Set(2, 64), S_OK);
    // Setting the size is not enough; buffers are given out only after Commit.
    EXPECT_EQ(allocator->GetBuffer(a.Put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    ASSERT_EQ(allocator->Commit(), S_OK);
    // Even the same values are refused while committed, so no change can reach buffers in use.
    EXPECT_EQ(Set(2, 64), VFW_E_ALREADY_COMMITTED);
    ASSERT_EQ(allocator->GetBuffer(a.Put(), nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->GetBuffer(b.Put(), nullptr, nullptr, 0), S_OK);
    // Both buffers are out, and with AM_GBF_NOWAIT the call reports that at once instead of
    // blocking.
    EXPECT_EQ(allocator->GetBuffer(c.Put(), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    // A caller that waits for a buffer is woken by the decommit.
    HRESULT waited = S_OK;
    // The outcome does not depend on timing: a waiter already blocked is woken, and one that
    // arrives after the decommit is turned away, both with VFW_E_NOT_COMMITTED.
    std::thread waiter([&] {
        kf::ComPtr<IMediaSample> none;
        waited = allocator->GetBuffer(none.Put(), nullptr, nullptr, 0);
    });
    allocator->Decommit();
    // The join comes before waited is read, so the two threads do not race on it.
    waiter.join();
    EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
    // Decommitted, but a and b are still out, and their memory must keep its size until they
    // return.
    EXPECT_EQ(Set(2, 64), VFW_E_BUFFERS_OUTSTANDING);
    // Outstanding samples stay usable and go back; a sample of another allocator is refused.
    kf::ComPtr<IMemAllocator> other;
    ASSERT_EQ(CreateGuardedAllocator(AllocatorRole::Source, other), S_OK);
    EXPECT_EQ(other->ReleaseBuffer(a.Get()), E_INVALIDARG);
    EXPECT_EQ(a->SetActualDataLength(10), S_OK);
    a.Reset();
    b.Reset();
    // With both samples back, the properties can be changed again.
    EXPECT_EQ(Set(1, 32), S_OK);
}

TEST_F(AllocatorTest, SampleFieldsAndTheirResetOnReuse) {
    // A single buffer means that the second GetBuffer below has to hand out the same one, which is
    // what makes the reset visible.
    ASSERT_EQ(Set(1, 48), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    kf::ComPtr<IMediaSample> s;
    ASSERT_EQ(allocator->GetBuffer(s.Put(), nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME t0 = 0, t1 = 0;
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(s->GetMediaTime(&t0, &t1), VFW_E_MEDIA_TIME_NOT_SET);
    // One byte more than the 48 of the buffer; negative lengths get the same error.
    EXPECT_EQ(s->SetActualDataLength(49), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
    REFERENCE_TIME start = 5;
    ASSERT_EQ(s->SetTime(&start, nullptr), S_OK);
    // A start without a stop is valid, but is reported with a success code of its own.
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(t0, 5);
    CMediaType type = MakeRgb24Type(MakeLayout(4, 4, true));
    ASSERT_EQ(s->SetMediaType(&type), S_OK);
    // GetMediaType hands out a copy that belongs to the caller, so it must be freed with
    // DeleteMediaType.
    AM_MEDIA_TYPE* back = nullptr;
    ASSERT_EQ(s->GetMediaType(&back), S_OK);
    EXPECT_TRUE(CMediaType(*back) == type);
    DeleteMediaType(back);
    s->SetDiscontinuity(TRUE);
    s->SetSyncPoint(TRUE);
    s->SetPreroll(TRUE);
    // The flags, the length, the time and the type now all differ from their initial values, so a
    // field that is not reset shows after reuse.
    s->SetActualDataLength(3);
    s.Reset();
    ASSERT_EQ(allocator->GetBuffer(s.Put(), nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(s->IsPreroll(), S_FALSE);
    EXPECT_EQ(s->GetActualDataLength(), 48);
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
    // S_FALSE stands for no attached type; back was freed above, so it matters that the call sets
    // it to null.
    EXPECT_EQ(s->GetMediaType(&back), S_FALSE);
    EXPECT_EQ(back, nullptr);
    s.Reset();
    allocator->Decommit();
}

TEST(OriginTest, TellsTheAllocatorsApart) {
    kf::ComPtr<IMemAllocator> ours, system;
    ASSERT_EQ(CreateGuardedAllocator(AllocatorRole::Source, ours), S_OK);
    // Needs COM to be initialised on this thread; the allocator is the system's own, known to
    // nothing in the harness.
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                               system.PutVoid()),
              S_OK);
    // Runs parallel to the array of allocators below: the same index must mean the same allocator.
    const SampleOrigin expected[] = {SampleOrigin::SourceAllocator, SampleOrigin::Other};
    IMemAllocator* allocators[] = {ours.Get(), system.Get()};
    for (int i = 0; i < 2; ++i) {
        ALLOCATOR_PROPERTIES want{1, 64, 1, 0}, got{};
        ASSERT_EQ(allocators[i]->SetProperties(&want, &got), S_OK);
        ASSERT_EQ(allocators[i]->Commit(), S_OK);
        kf::ComPtr<IMediaSample> s;
        ASSERT_EQ(allocators[i]->GetBuffer(s.Put(), nullptr, nullptr, 0), S_OK);
        EXPECT_EQ(OriginOf(s.Get()), expected[i]);
        // Released before the decommit, so no buffer is outstanding when the allocator goes.
        s.Reset();
        allocators[i]->Decommit();
    }
    EXPECT_EQ(OriginOf(nullptr), SampleOrigin::Other);
}

}  // namespace
