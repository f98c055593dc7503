// The stamp filter in real graphs (test source -> stamp -> test sink, Wine's filter graph
// manager): the first frames of a new filter, top-down against bottom-up, SetFormat's band
// heights and count restarts, the count across stop, run, flush and seek, modes without text,
// configured sizes that do or do not fit the samples (guard pages behind every buffer), quality
// messages, and SetFormat from another thread while frames flow.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "stamp_support.h"
#include "stamp_text.h"

namespace {

using kftest::ExpectCaptionCell;
using kftest::ReferenceStamp;
using kftest::StampUnderTest;

kftest::SourceConfig Video(int32_t width, int32_t height, bool topDown = false, int frames = 3) {
    return kftest::VideoSource(width, height, topDown, frames, kftest::FillPicture);
}

std::string Text(uint32_t count, int32_t mode) {
    char text[kf::kStampTextBytes];
    return kf::FormatStamp(count, mode, text);
}

// source -> stamp -> sink, built and connected.
class StampGraph {
public:
    testing::AssertionResult Build(const kftest::SourceConfig& cfg) {
        m_config = cfg;
        if (stamp.Create() != S_OK || kftest::CTestSource::Create(cfg, source) != S_OK ||
            kftest::CTestSink::Create({}, sink) != S_OK)
            return testing::AssertionFailure() << "cannot make the filters";
        const HRESULT hr = graph.Build(source.Get(), {stamp.filter.Get()}, sink.Get());
        if (hr != S_OK) return testing::AssertionFailure() << "link " << graph.FailedLink() << ": 0x" << std::hex << hr;
        return testing::AssertionSuccess();
    }

    // What the source sent in the sample, cut to the valid bytes.
    std::vector<BYTE> Input(const kftest::SampleRecord& s) const {
        std::vector<BYTE> frame = source->ExpectedFrame(static_cast<int>(s.mediaStart));
        frame.resize(static_cast<size_t>(s.actualLength));
        return frame;
    }
    // The input stamped as a band built for `configured` does it.
    std::vector<BYTE> Stamped(const kftest::SampleRecord& s, int32_t width, int32_t height,
                              const std::string& text) const {
        return ReferenceStamp(Input(s), s.actualLength, kf::MakeGeometry(width, height), m_config.topDown,
                              text.c_str());
    }
    kftest::FrameLayout Layout() const { return source->Layout(); }

    StampUnderTest stamp;
    kf::ComPtr<kftest::CTestSource> source;
    kf::ComPtr<kftest::CTestSink> sink;
    kftest::TestGraph graph;

private:
    kftest::SourceConfig m_config;
};

// Every frame arrived in place, in the source's own buffers ending at a guard page, without its
// discontinuity flag, and the source saw no failure.
void ExpectAllPassed(const StampGraph& g, const std::vector<kftest::SampleRecord>& samples, size_t frames) {
    EXPECT_EQ(samples.size(), frames);
    EXPECT_EQ(g.source->LastDeliverResult(), S_OK);
    for (const kftest::SampleRecord& s : samples) {
        EXPECT_FALSE(s.discontinuity) << "frame " << s.mediaStart;
        EXPECT_EQ(s.origin, kftest::SampleOrigin::SourceAllocator) << "frame " << s.mediaStart;
        EXPECT_TRUE(s.guardedEnd) << "frame " << s.mediaStart;
    }
}

class StampGraphTest : public kftest::LeakCheckedTest {};

TEST_F(StampGraphTest, NewFilterStampsFeetAndFramesFromOne) {
    StampGraph g;
    ASSERT_TRUE(g.Build(Video(720, 480)));
    ASSERT_TRUE(g.graph.RunToCompletion());
    const std::vector<kftest::SampleRecord> samples = g.sink->Samples();
    ExpectAllPassed(g, samples, 3);
    ASSERT_EQ(samples.size(), 3u);
    const char* texts[] = {"Feet 000 Frames 01", "Feet 000 Frames 02", "Feet 000 Frames 03"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(samples[i].bytes, g.Stamped(samples[i], 720, 480, texts[i])) << texts[i];
        // The frame shows its own count, not a neighbour's.
        EXPECT_NE(samples[i].bytes, g.Stamped(samples[i], 720, 480, texts[(i + 1) % 3])) << texts[i];
        ExpectCaptionCell(kftest::CompareStamp(g.Input(samples[i]).data(), samples[i].bytes.data(), g.Layout()), 720,
                          14);
    }
}

// A sample that comes with a type (frame 1 of 4) gets the answer the input's QueryAccept gives
// that type while the graph streams. A refused one is neither stamped nor counted nor
// delivered, and after a seek the stream goes on, stamped by the connected type; the connected
// type itself is taken, and the sample goes downstream still carrying it.
TEST_F(StampGraphTest, SampleWithATypeIsTakenOnlyAsQueryAcceptTakesTheType) {
    const kftest::FrameLayout layout = kftest::MakeLayout(320, 240, false);
    for (const kftest::TypeChange& change : kftest::TypeChanges(layout)) {
        SCOPED_TRACE(change.what);
        StampGraph g;
        kftest::SourceConfig cfg = Video(320, 240, false, 4);
        cfg.attachedType = change.type;
        cfg.attachedTypeFrame = 1;
        ASSERT_TRUE(g.Build(cfg));
        ASSERT_EQ(g.stamp.settings->SetFormat(320, 240, StampFrameCount), S_OK);
        std::vector<LONGLONG> frames;
        ASSERT_TRUE(kftest::StreamAcrossTypeChange(g.graph, g.source.Get(), g.stamp.filter.Get(), change, frames));
        const std::vector<kftest::SampleRecord> samples = g.sink->Samples();
        ASSERT_EQ(samples.size(), frames.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(samples[i].mediaStart, frames[i]);
            EXPECT_EQ(samples[i].bytes,
                      g.Stamped(samples[i], 320, 240, Text(static_cast<uint32_t>(i + 1), StampFrameCount)));
            ASSERT_EQ(samples[i].typeAttached, change.accepted && i == 1);
            if (samples[i].typeAttached) {
                EXPECT_TRUE(samples[i].attachedType == change.type);
            }
        }
        EXPECT_TRUE(g.stamp.object->InputPin()->IsConnectedWith(kftest::MakeRgb24Type(layout)));
    }
}

// On a branch with nothing downstream the input takes any RGB24 type that comes with a sample,
// and it holds from then on: connected downstream with it, the stamp draws its band at the
// picture's bottom of the top-down frames (their last rows in memory), and the sample that
// comes with the type again goes downstream carrying it.
TEST_F(StampGraphTest, TypeTakenFromASampleDecidesWhereTheBandGoes) {
    const kftest::FrameLayout bottomUp = kftest::MakeLayout(320, 240, false);
    const CMediaType topDown = kftest::MakeRgb24Type(kftest::MakeLayout(320, 240, true));
    StampUnderTest stamp;
    kf::ComPtr<kftest::CTestSource> source;
    kf::ComPtr<kftest::CTestSink> sink;
    kftest::SourceConfig cfg = Video(320, 240, false, 3);
    cfg.attachedType = topDown;
    cfg.attachedTypeFrame = 1;
    ASSERT_EQ(stamp.Create(), S_OK);
    ASSERT_EQ(kftest::CTestSource::Create(cfg, source), S_OK);
    ASSERT_EQ(kftest::CTestSink::Create({}, sink), S_OK);
    ASSERT_EQ(stamp.settings->SetFormat(320, 240, StampFrameCount), S_OK);
    kftest::TestGraph graph;
    ASSERT_EQ(graph.Add(source.Get(), L"source"), S_OK);
    ASSERT_EQ(graph.Add(stamp.filter.Get(), L"stamp"), S_OK);
    ASSERT_EQ(graph.Add(sink.Get(), L"sink"), S_OK);
    ASSERT_EQ(graph.Connect(source.Get(), stamp.filter.Get()), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    ASSERT_TRUE(kftest::WaitUntil([&] { return source->FramesDelivered() == 3; }));
    EXPECT_EQ(source->LastDeliverResult(), S_OK);
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_TRUE(stamp.object->InputPin()->IsConnectedWith(topDown));
    EXPECT_FALSE(stamp.object->InputPin()->IsConnectedWith(kftest::MakeRgb24Type(bottomUp)));

    const kf::ComPtr<IPin> out = kftest::FindPin(stamp.filter.Get(), L"Out");
    const kf::ComPtr<IPin> in = kftest::FindPin(sink.Get(), L"In");
    ASSERT_EQ(graph.Graph()->ConnectDirect(out.Get(), in.Get(), &topDown), S_OK);
    ASSERT_TRUE(graph.RunToCompletion());
    const std::vector<kftest::SampleRecord> samples = sink->Samples();
    ASSERT_EQ(samples.size(), 3u);
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<BYTE> input = source->ExpectedFrame(static_cast<int>(samples[i].mediaStart));
        const std::string text = Text(static_cast<uint32_t>(i + 1), StampFrameCount);
        EXPECT_EQ(samples[i].bytes,
                  ReferenceStamp(input, samples[i].actualLength, kf::MakeGeometry(320, 240), true, text.c_str()));
        EXPECT_NE(samples[i].bytes,
                  ReferenceStamp(input, samples[i].actualLength, kf::MakeGeometry(320, 240), false, text.c_str()));
        ASSERT_EQ(samples[i].typeAttached, i == 1);
        if (samples[i].typeAttached) {
            EXPECT_TRUE(samples[i].attachedType == topDown);
        }
    }
}

// Read-only upstream buffers: the framework copies each sample into a downstream buffer and
// the copy is stamped, exactly as the buffer itself would have been.
TEST_F(StampGraphTest, ReadOnlyUpstreamBuffersAreStampedInTheCopy) {
    for (bool topDown : {false, true}) {
        kftest::SourceConfig cfg = Video(720, 480, topDown, 2);
        cfg.allocator = kftest::SourceAllocatorMode::OwnReadOnly;
        StampGraph g;
        ASSERT_TRUE(g.Build(cfg));
        ASSERT_TRUE(g.graph.RunToCompletion());
        const auto samples = g.sink->Samples();
        ASSERT_EQ(samples.size(), 2u);
        for (size_t i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(samples[i].origin, kftest::SampleOrigin::SinkAllocator);
            EXPECT_TRUE(samples[i].guardedEnd);
            EXPECT_FALSE(samples[i].discontinuity);
            EXPECT_EQ(samples[i].bytes,
                      g.Stamped(samples[i], 720, 480, Text(static_cast<uint32_t>(i + 1), StampFeet72)))
                << "top-down " << topDown << " frame " << i;
        }
    }
}

// A type of variable-size samples (lSampleSize 0) from read-only upstream buffers: the stamp's
// own output buffers hold one picture of the format (biSizeImage, or the rows when it is 0),
// so the graph runs and every copy is stamped.
TEST_F(StampGraphTest, VariableSizeTypeFromReadOnlyBuffersIsStampedInTheCopy) {
    for (const bool topDown : {false, true}) {
        for (const bool sizeImage : {true, false}) {
            SCOPED_TRACE(testing::Message() << "top-down " << topDown << ", biSizeImage " << sizeImage);
            kftest::SourceConfig cfg = Video(720, 480, topDown, 3);
            cfg.allocator = kftest::SourceAllocatorMode::OwnReadOnly;
            CMediaType variable = kftest::MakeRgb24Type(kftest::MakeLayout(720, 480, topDown));
            variable.SetSampleSize(0);
            if (!sizeImage) reinterpret_cast<VIDEOINFOHEADER*>(variable.Format())->bmiHeader.biSizeImage = 0;
            cfg.offeredType = variable;
            StampGraph g;
            ASSERT_TRUE(g.Build(cfg));
            ASSERT_TRUE(g.graph.RunToCompletion());
            EXPECT_EQ(g.source->LastDeliverResult(), S_OK);
            const auto samples = g.sink->Samples();
            ASSERT_EQ(samples.size(), 3u);
            for (size_t i = 0; i < samples.size(); ++i) {
                EXPECT_EQ(samples[i].origin, kftest::SampleOrigin::SinkAllocator);
                EXPECT_EQ(samples[i].bufferSize, g.Layout().imageBytes);
                EXPECT_EQ(samples[i].bytes,
                          g.Stamped(samples[i], 720, 480, Text(static_cast<uint32_t>(i + 1), StampFeet72)))
                    << "frame " << i;
            }
        }
    }
}

TEST_F(StampGraphTest, TopDownStreamGetsTheSamePicture) {
    for (int32_t height : {480, 243}) {
        StampGraph up, down;
        ASSERT_TRUE(up.Build(Video(720, height, false, 2)));
        ASSERT_TRUE(down.Build(Video(720, height, true, 2)));
        ASSERT_EQ(up.stamp.settings->SetFormat(720, height, StampFeet72), S_OK);
        ASSERT_EQ(down.stamp.settings->SetFormat(720, height, StampFeet72), S_OK);
        ASSERT_TRUE(up.graph.RunToCompletion());
        ASSERT_TRUE(down.graph.RunToCompletion());
        const auto a = up.sink->Samples(), b = down.sink->Samples();
        ExpectAllPassed(down, b, 2);
        ASSERT_EQ(a.size(), b.size());
        const int32_t stride = down.Layout().stride;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(kftest::ReverseRows(b[i].bytes, height, stride), a[i].bytes) << height << " frame " << i;
            ExpectCaptionCell(kftest::CompareStamp(down.Input(b[i]).data(), b[i].bytes.data(), down.Layout()), 720,
                              kf::BandHeight(height));
        }
    }
}

// SetFormat before the stream: band height and text follow it, the count starts at 1.
TEST_F(StampGraphTest, SetFormatChoosesBandAndMode) {
    struct {
        int32_t width, height, mode;
        int rows;
        const char* first;
        const char* second;
    } cases[] = {
        {720, 576, StampClock30, 17, "00:00:00:01", "00:00:00:02"},
        {720, 480, StampFrameCount, 14, "0000000001", "0000000002"},
        {640, 720, StampFeet80, 22, "Feet:000, Frames:01", "Feet:000, Frames:02"},
        {352, 288, StampClock30Drop, 9, "00:00:00;01", "00:00:00;02"},
    };
    for (const auto& c : cases) {
        StampGraph g;
        ASSERT_TRUE(g.Build(Video(c.width, c.height, false, 2)));
        ASSERT_EQ(g.stamp.settings->SetFormat(c.width, c.height, c.mode), S_OK);
        ASSERT_TRUE(g.graph.RunToCompletion());
        const auto samples = g.sink->Samples();
        ExpectAllPassed(g, samples, 2);
        ASSERT_EQ(samples.size(), 2u);
        EXPECT_EQ(samples[0].bytes, g.Stamped(samples[0], c.width, c.height, c.first)) << c.first;
        EXPECT_EQ(samples[1].bytes, g.Stamped(samples[1], c.width, c.height, c.second)) << c.second;
        ExpectCaptionCell(kftest::CompareStamp(g.Input(samples[0]).data(), samples[0].bytes.data(), g.Layout()),
                          c.width, c.rows);
    }
}

// The count survives a seek while running (with its flush), a stop and a run; only SetFormat
// restarts it, also with the values it already has.
TEST_F(StampGraphTest, CountRunsOnUntilSetFormat) {
    StampGraph g;
    ASSERT_TRUE(g.Build(Video(320, 480, false, 4)));
    ASSERT_EQ(g.stamp.settings->SetFormat(320, 480, StampFrameCount), S_OK);
    std::vector<uint32_t> expected;
    auto expectCounts = [&](const char* step) {
        const auto samples = g.sink->Samples();
        ASSERT_EQ(samples.size(), expected.size()) << step;
        for (size_t i = 0; i < samples.size(); ++i)
            EXPECT_EQ(samples[i].bytes, g.Stamped(samples[i], 320, 480, Text(expected[i], StampFrameCount)))
                << step << ": sample " << i << " should show " << expected[i];
    };

    ASSERT_TRUE(g.graph.RunToCompletion());
    expected = {1, 2, 3, 4};
    expectCounts("first run");

    ASSERT_EQ(g.graph.Seek(0), S_OK);  // while running: flush, new segment, frames again
    ASSERT_TRUE(g.sink->WaitForEndOfStream(2, kftest::TestGraph::kDefaultTimeoutMs));
    EXPECT_GE(g.sink->BeginFlushCount(), 1);
    expected.insert(expected.end(), {5, 6, 7, 8});
    expectCounts("seek while running");

    ASSERT_EQ(g.graph.Stop(), S_OK);
    ASSERT_EQ(g.graph.Seek(0), S_OK);
    ASSERT_EQ(g.graph.Run(), S_OK);
    ASSERT_TRUE(g.sink->WaitForEndOfStream(3, kftest::TestGraph::kDefaultTimeoutMs));
    expected.insert(expected.end(), {9, 10, 11, 12});
    expectCounts("stop, seek and run");

    ASSERT_EQ(g.graph.Stop(), S_OK);
    ASSERT_EQ(g.stamp.settings->SetFormat(320, 480, StampFrameCount), S_OK);
    ASSERT_EQ(g.graph.Seek(0), S_OK);
    ASSERT_EQ(g.graph.Run(), S_OK);
    ASSERT_TRUE(g.sink->WaitForEndOfStream(4, kftest::TestGraph::kDefaultTimeoutMs));
    expected.insert(expected.end(), {1, 2, 3, 4});
    expectCounts("SetFormat with the same values");
}

TEST_F(StampGraphTest, ModesWithoutTextLeaveFramesUnchanged) {
    for (int32_t mode : {8, -1, 1000, INT32_MIN}) {
        StampGraph g;
        ASSERT_TRUE(g.Build(Video(720, 480, mode < 0)));
        ASSERT_EQ(g.stamp.settings->SetFormat(720, 480, mode), S_OK);
        ASSERT_TRUE(g.graph.RunToCompletion());
        const auto samples = g.sink->Samples();
        ExpectAllPassed(g, samples, 3);
        for (const auto& s : samples) EXPECT_EQ(s.bytes, g.Input(s)) << "mode " << mode;
    }
}

// Configured sizes against the video: a band that does not lie within the sample's valid
// bytes leaves the frame alone; one that does is stamped with the configured geometry (skewed
// when the width is not the video's). Every buffer ends at a guard page, so any byte read or
// written past the valid ones faults.
TEST_F(StampGraphTest, ConfiguredSizeAgainstTheVideo) {
    struct Case {
        const char* what;
        int32_t videoWidth, videoHeight;
        bool topDown;
        int32_t width, height;  // configured; 0: the defaults
        long validBytes;        // -1: the whole frame
        bool stamped;
    } cases[] = {
        {"default 720x480 on 96x96", 96, 96, false, 0, 0, -1, false},
        {"default 720x480 on 96x96 top-down", 96, 96, true, 0, 0, -1, false},
        {"taller than the video, band still inside", 96, 96, false, 96, 200, -1, true},
        {"taller than the video, top-down", 96, 96, true, 96, 200, -1, false},
        {"one pixel wider, band still inside", 96, 96, false, 97, 96, -1, true},
        {"one pixel wider, top-down", 96, 96, true, 97, 96, -1, false},
        {"smaller than the video, top-down", 96, 96, true, 64, 64, -1, true},
        {"narrower than the video", 720, 480, false, 640, 480, -1, true},
        {"narrower than the video, top-down", 720, 480, true, 640, 480, -1, true},
        {"valid bytes end one short of a top-down frame", 720, 480, true, 0, 0, 720 * 3 * 480 - 1, false},
        {"valid bytes exactly the band", 720, 480, false, 0, 0, 30240, true},
        {"valid bytes one short of the band", 720, 480, false, 0, 0, 30239, false},
        {"no valid bytes", 720, 480, false, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kftest::SourceConfig cfg = Video(c.videoWidth, c.videoHeight, c.topDown, 2);
        cfg.actualLength = c.validBytes;
        StampGraph g;
        ASSERT_TRUE(g.Build(cfg));
        const int32_t width = c.width ? c.width : 720, height = c.height ? c.height : 480;
        if (c.width) {
            ASSERT_EQ(g.stamp.settings->SetFormat(width, height, StampFeet72), S_OK);
        }
        ASSERT_TRUE(g.graph.RunToCompletion());
        const auto samples = g.sink->Samples();
        ExpectAllPassed(g, samples, 2);
        for (size_t i = 0; i < samples.size(); ++i) {
            const auto& s = samples[i];
            const std::vector<BYTE> input = g.Input(s);
            if (c.stamped) {
                EXPECT_NE(s.bytes, input);
                EXPECT_EQ(s.bytes, g.Stamped(s, width, height, Text(static_cast<uint32_t>(i + 1), StampFeet72)));
            } else {
                EXPECT_EQ(s.bytes, input);
            }
        }
    }
}

TEST_F(StampGraphTest, QualityMessagesEndAtTheStampFilter) {
    StampGraph g;
    ASSERT_TRUE(g.Build(Video(64, 48)));
    ASSERT_TRUE(g.graph.RunToCompletion());
    const Quality late = {Famine, 500, -10000000, 0};
    EXPECT_EQ(g.sink->SendQuality(late), S_OK);
    const Quality early = {Flood, 1500, 10000000, 0};
    EXPECT_EQ(g.sink->SendQuality(early), S_OK);
    EXPECT_TRUE(g.source->QualityMessages().empty());
}

// SetFormat from another thread while frames flow: the filter never crashes, and every frame
// is either untouched or carries a proper caption cell of one of the two configured bands.
TEST_F(StampGraphTest, SetFormatWhileFramesFlow) {
    StampGraph g;
    const int frames = 240;
    ASSERT_TRUE(g.Build(Video(320, 240, false, frames)));
    ASSERT_EQ(g.stamp.settings->SetFormat(320, 480, StampFrameCount), S_OK);
    std::atomic<bool> done{false};
    std::atomic<int> changes{0};
    IStampSettings* settings = g.stamp.settings.Get();
    std::thread setter([&] {
        for (int i = 0; !done.load(); ++i) {
            // Bands of 17 and 14 rows, both within the 320x240 frames.
            settings->SetFormat(320, i % 2 ? 576 : 480, StampFrameCount);
            changes.fetch_add(1);
            Sleep(0);
        }
    });
    while (changes.load() == 0) Sleep(1);  // the setter is under way before the first frame
    const testing::AssertionResult completed = g.graph.RunToCompletion();
    done.store(true);
    setter.join();
    ASSERT_TRUE(completed);
    EXPECT_GT(changes.load(), 0);
    const auto samples = g.sink->Samples();
    ExpectAllPassed(g, samples, frames);
    int stamped = 0;
    for (const auto& s : samples) {
        const kftest::StampReport r = kftest::CompareStamp(g.Input(s).data(), s.bytes.data(), g.Layout());
        if (r.changedBytes == 0) continue;
        ++stamped;
        SCOPED_TRACE("frame " + std::to_string(s.mediaStart));
        ASSERT_TRUE(r.top == 14 || r.top == 17) << r.top;
        ExpectCaptionCell(r, 320, r.top);
    }
    EXPECT_EQ(stamped, frames);  // every text has digits, and every band fits
}

}  // namespace
