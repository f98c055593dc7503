// Both shipped modules among the platform's own filters, as players use them: File Source
// (Async) -> AVI Splitter -> korvane.ax or flip.ax -> Sample Grabber -> Null Renderer (and the
// Video Renderer under the prefix's null graphics driver), and a push source (CPrerollSource)
// -> ours -> Sample Grabber -> Null Renderer. Run, WaitForCompletion and Stop at once, many times; Stop the moment
// the end of stream starts; seeks while paused and while running; Stop, Pause, Run and seeks at
// random moments. Every step runs under a watchdog that names it and ends the process when it
// hangs, and every frame that reaches the Sample Grabber is checked against the clip's picture
// as our filter must have changed it. Lengths: KF_GRAPHS_CYCLES and KF_GRAPHS_ROUNDS (short
// defaults here, long ones in scripts/reliability.sh); KF_GRAPHS_SEED replays a random run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <sstream>

#include "platform_graph_support.h"
#include "inplace_test_filter.h"
#include "video_type.h"
#include "preroll_source.h"

namespace {

using kf::ComPtr;
using kftest::FilterKind;

constexpr DWORD kStepMs = 30000;  // any one step; a hang ends the run after this

std::vector<int> Range(int first, int end) {
    std::vector<int> frames(static_cast<size_t>(std::max(0, end - first)));
    std::iota(frames.begin(), frames.end(), first);
    return frames;
}

std::string Frames(const std::vector<int>& frames) {
    std::ostringstream out;
    for (size_t i = 0; i < frames.size(); ++i) out << (i ? " " : "") << frames[i];
    return out.str();
}

double Seconds(ULONGLONG since) { return static_cast<double>(GetTickCount64() - since) / 1000.0; }

std::string Chain(FilterKind kind, const char* renderer) {
    return std::string("File Source -> AVI Splitter -> ") + kftest::ModuleFile(kind) + " -> Sample Grabber -> " +
           renderer;
}

class PlatformGraphs : public kftest::LeakCheckedTest {
protected:
    virtual FilterKind Kind() const = 0;

    void SetUp() override {
        ASSERT_TRUE(kftest::ModuleOf(Kind()).Loaded()) << "the module is not beside the test program";
    }
    void TearDown() override {
        kftest::LeakCheckedTest::TearDown();
        EXPECT_EQ(kftest::ModuleOf(Kind()).CanUnloadNow(), S_OK) << "the module keeps objects";
    }
    // The clip, or a failure saying why there is none.
    testing::AssertionResult Clip(std::wstring& path, int& frames) {
        path = kftest::ClipPath();
        frames = kftest::ClipFrames();
        if (path.empty() || frames <= 0)
            return testing::AssertionFailure()
                   << "KF_GRAPHS_CLIP and KF_GRAPHS_CLIP_FRAMES are not set: run through CTest, "
                      "whose fixture makes the clip with make_clip.sh";
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
            return testing::AssertionFailure() << "the clip is missing (make_clip.sh did not run)";
        return testing::AssertionSuccess();
    }
    // Our filter in a platform graph reading the clip, configured from the connected type.
    testing::AssertionResult BuildFileGraph(kftest::PlatformGraph& graph, ComPtr<IBaseFilter>& filter,
                                            kftest::Renderer renderer, bool clock, int& frames) {
        std::wstring path;
        testing::AssertionResult clip = Clip(path, frames);
        if (!clip) return clip;
        if (kftest::ModuleOf(Kind()).CreateFilter(filter) != S_OK) return testing::AssertionFailure() << "our filter";
        // Making the platform's filters loads their libraries: a hang there is named too.
        kftest::Watchdog watchdog((std::string(kftest::FilterName(Kind())) + ": building the file graph").c_str(),
                                  kStepMs);
        const HRESULT hr = graph.BuildFromFile(path, filter.Get(), renderer, clock);
        if (hr != S_OK) return testing::AssertionFailure() << "the graph: " << graph.Failure();
        const kftest::FrameLayout& l = graph.Layout();
        if (l.width > 256 || l.height > 256 || frames > 51)
            return testing::AssertionFailure() << "the clip is larger than its picture model can describe";
        if (kftest::Configure(filter.Get(), Kind(), l.width, l.height) != S_OK)
            return testing::AssertionFailure() << "SetFormat";
        return testing::AssertionSuccess();
    }
};

// The tests that take only the filter as their parameter.
class ByFilter : public PlatformGraphs, public testing::WithParamInterface<FilterKind> {
protected:
    FilterKind Kind() const override { return GetParam(); }
};

// The player: Run, wait for the end (EC_COMPLETE, then IMediaEvent::WaitForCompletion),
// Stop at once, rewind; every pass must bring every frame of the clip, in order, transformed.
struct CycleCase {
    FilterKind kind;
    kftest::Renderer renderer;
};

class CompletionCycles : public PlatformGraphs, public testing::WithParamInterface<CycleCase> {
protected:
    FilterKind Kind() const override { return GetParam().kind; }
};

TEST_P(CompletionCycles, RunWaitForCompletionStopAtOnceEveryFrameEveryTime) {
    const CycleCase c = GetParam();
    const bool null = c.renderer == kftest::Renderer::Null;
    int frames = 0;
    ComPtr<IBaseFilter> filter;
    kftest::PlatformGraph graph;
    ASSERT_TRUE(BuildFileGraph(graph, filter, c.renderer, false, frames));
    kftest::FrameChecker checker(c.kind, graph.Layout(), frames);
    ASSERT_EQ(graph.SetCallback(&checker), S_OK);
    const int cycles = kftest::Cycles(300);
    const std::vector<int> all = Range(0, frames);
    const ULONGLONG start = GetTickCount64();
    int done = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const std::string what = std::string(kftest::FilterName(c.kind)) + ": cycle " + std::to_string(cycle) + " of " +
                                 std::to_string(cycles) + ", Run, WaitForCompletion, Stop (" +
                                 Chain(c.kind, null ? "Null Renderer" : "Video Renderer") + ")";
        kftest::Watchdog watchdog(what.c_str(), kStepMs);
        checker.StartPass();
        graph.DrainEvents();
        const HRESULT run = graph.Run();
        ASSERT_TRUE(SUCCEEDED(run)) << what << ": Run " << kftest::Hex(run);
        std::string why;
        ASSERT_TRUE(graph.WaitComplete(kStepMs - 5000, why)) << what << ": " << why;
        long code = 0;
        EXPECT_EQ(graph.WaitForCompletion(kStepMs - 5000, &code), S_OK) << what;
        EXPECT_EQ(code, EC_COMPLETE) << what;
        ASSERT_EQ(graph.Stop(), S_OK) << what;
        const std::vector<int> got = checker.PassFrames();
        ASSERT_EQ(got, all) << what << ": frames " << Frames(got);
        ASSERT_EQ(graph.SeekToFrame(0), S_OK) << what;
        ++done;
    }
    EXPECT_EQ(checker.Wrong(), 0) << checker.FirstWrong();
    std::ostringstream figures;
    figures << "filter=" << kftest::FilterName(c.kind) << " test=" << (null ? "file-null" : "file-video")
            << "-cycles cycles=" << done << " frames=" << checker.Total() << " seconds=" << Seconds(start)
            << " findings=" << checker.Wrong();
    kftest::ReportFigures(figures.str());
    graph.Release();
}

// The frames of a pass after a seek to `to`: whatever came before the flush (frames before the
// seek point, in order), then exactly to .. end - 1.
testing::AssertionResult EndsFrom(const std::vector<int>& got, int to, int end) {
    const auto first = std::find(got.begin(), got.end(), to);
    if (first == got.end()) return testing::AssertionFailure() << "frame " << to << " never came: " << Frames(got);
    if (std::vector<int>(first, got.end()) != Range(to, end))
        return testing::AssertionFailure() << "after the seek to " << to << ": " << Frames(got);
    for (auto it = got.begin(); it != first; ++it)
        if (*it < 0 || *it >= to) return testing::AssertionFailure() << "before the seek's frames: " << Frames(got);
    return testing::AssertionSuccess();
}

class Seeking : public ByFilter {};

// With the system clock, so that the stream takes a couple of seconds and a seek while running
// lands in the middle of it.
TEST_P(Seeking, WhilePausedAndWhileRunningTheStreamGoesOnFromTheNewPosition) {
    int frames = 0;
    ComPtr<IBaseFilter> filter;
    kftest::PlatformGraph graph;
    ASSERT_TRUE(BuildFileGraph(graph, filter, kftest::Renderer::Null, true, frames));
    ASSERT_GE(frames, 24);
    kftest::FrameChecker checker(GetParam(), graph.Layout(), frames);
    ASSERT_EQ(graph.SetCallback(&checker), S_OK);
    const std::string name = kftest::FilterName(GetParam());
    std::string why;
    const int pausedAt = frames / 3, pausedTo = frames / 2, runningTo = frames * 3 / 4;
    {
        kftest::Watchdog watchdog((name + ": seeks while paused").c_str(), kStepMs);
        graph.DrainEvents();
        ASSERT_TRUE(SUCCEEDED(graph.Pause()));
        HRESULT hr = E_FAIL;
        EXPECT_EQ(graph.State(10000, &hr), State_Paused);
        ASSERT_EQ(graph.SeekToFrame(pausedAt), S_OK);
        EXPECT_EQ(graph.State(10000, &hr), State_Paused);
        checker.StartPass();
        ASSERT_EQ(graph.SeekToFrame(pausedTo), S_OK);
        EXPECT_EQ(graph.State(10000, &hr), State_Paused);
        ASSERT_TRUE(SUCCEEDED(graph.Run()));
        ASSERT_TRUE(graph.WaitComplete(kStepMs - 5000, why)) << why;
        EXPECT_TRUE(EndsFrom(checker.PassFrames(), pausedTo, frames));
        ASSERT_EQ(graph.Stop(), S_OK);
    }
    {
        kftest::Watchdog watchdog((name + ": a seek while running").c_str(), kStepMs);
        ASSERT_EQ(graph.SeekToFrame(0), S_OK);
        graph.DrainEvents();
        checker.StartPass();
        checker.ArmFor(3);
        ASSERT_TRUE(SUCCEEDED(graph.Run()));
        ASSERT_TRUE(checker.WaitArmed(10000)) << "frame 3 never came";
        ASSERT_EQ(graph.SeekToFrame(runningTo), S_OK);
        ASSERT_TRUE(graph.WaitComplete(kStepMs - 5000, why)) << why;
        const std::vector<int> got = checker.PassFrames();
        EXPECT_TRUE(EndsFrom(got, runningTo, frames));
        const auto jump = std::find(got.begin(), got.end(), runningTo);
        EXPECT_EQ(std::vector<int>(got.begin(), jump), Range(0, static_cast<int>(jump - got.begin())))
            << "the frames before the seek: " << Frames(got);
        EXPECT_LT(jump - got.begin(), runningTo) << "the seek came after the stream had passed its point";
        ASSERT_EQ(graph.Stop(), S_OK);
    }
    EXPECT_EQ(checker.Wrong(), 0) << checker.FirstWrong();
    graph.Release();
}

// Stop, Pause, Run and seeks at random moments, also in the middle of the end of stream and the
// moment the splitter's last frame has passed (KF_GRAPHS_STOP_AT_END=0 leaves those out). The
// graph has no clock, so each pass is over within milliseconds and the random pauses between
// the changes land anywhere in it. The stops at the very end once made the platform's AVI
// splitter hang in its own Stop when ours decommitted the splitter's allocator under it; our
// pins leave upstream's allocator to upstream now. The push source test below stops at the end
// of stream every cycle.
enum class Move { Run, Pause, Stop, Seek, AtTheEnd };
const char* MoveName(Move m) {
    switch (m) {
        case Move::Run: return "run";
        case Move::Pause: return "pause";
        case Move::Stop: return "stop";
        case Move::Seek: return "seek";
        case Move::AtTheEnd: return "pause, seek or stop as the stream ends";
    }
    return "?";
}

class RandomChanges : public ByFilter {};

TEST_P(RandomChanges, NoHangAndEveryFrameRightThenAFullPass) {
    int frames = 0;
    ComPtr<IBaseFilter> filter;
    kftest::PlatformGraph graph;
    ASSERT_TRUE(BuildFileGraph(graph, filter, kftest::Renderer::Null, false, frames));
    kftest::FrameChecker checker(GetParam(), graph.Layout(), frames);
    ASSERT_EQ(graph.SetCallback(&checker), S_OK);
    const std::string name = kftest::FilterName(GetParam());
    const uint32_t seed = kftest::Seed();
    const int rounds = kftest::Rounds(1000);
    const char* stopAtEndSetting = std::getenv("KF_GRAPHS_STOP_AT_END");
    const bool stopAtEnd = !stopAtEndSetting || std::string(stopAtEndSetting) != "0";
    kftest::Say(name + ": random state changes, " + std::to_string(rounds) + " rounds, seed " + std::to_string(seed) +
                " (KF_GRAPHS_SEED=" + std::to_string(seed) + " replays the choices)" +
                (stopAtEnd ? ", with stops as the stream ends" : ""));
    kftest::Random rng(seed);
    const ULONGLONG start = GetTickCount64();
    int atTheEnd = 0, failed = 0;
    for (int round = 1; round <= rounds; ++round) {
        static const Move kMix[] = {Move::Run,  Move::Run,      Move::Pause,   Move::Stop,
                                    Move::Seek, Move::AtTheEnd, Move::AtTheEnd};
        const Move move = kMix[rng.Below(7)];
        const std::string what = name + ": random round " + std::to_string(round) + " of " + std::to_string(rounds) +
                                 " (" + MoveName(move) + "), seed " + std::to_string(seed) + " (" +
                                 Chain(GetParam(), "Null Renderer") + ")";
        kftest::Watchdog watchdog(what.c_str(), kStepMs);
        HRESULT hr = S_OK;
        switch (move) {
            case Move::Run: hr = graph.Run(); break;
            case Move::Pause: hr = graph.Pause(); break;
            case Move::Stop: hr = graph.Stop(); break;
            case Move::Seek: hr = graph.SeekToFrame(static_cast<int>(rng.Below(static_cast<uint32_t>(frames)))); break;
            case Move::AtTheEnd: {
                // From a few frames before the end, so the pass is short and ends soon; armed
                // first, as a running graph streams from the new position at once.
                checker.ArmFor(frames - 1);
                hr = graph.SeekToFrame(frames - 1 - static_cast<int>(rng.Below(4)));
                if (SUCCEEDED(hr)) hr = graph.Run();
                if (SUCCEEDED(hr) && !checker.WaitArmed(10000)) {
                    ADD_FAILURE() << what << ": the last frame never came";
                    ++failed;
                }
                for (volatile uint32_t spin = rng.Below(20000); spin > 0;) spin = spin - 1;
                const uint32_t then = rng.Below(stopAtEnd ? 3 : 2);
                hr = then == 0 ? graph.Pause() : then == 1 ? graph.SeekToFrame(0) : graph.Stop();
                ++atTheEnd;
                break;
            }
        }
        if (FAILED(hr)) {
            ++failed;
            ADD_FAILURE() << what << ": " << kftest::Hex(hr);
        }
        Sleep(rng.Below(8));
    }
    {
        kftest::Watchdog watchdog((name + ": the full pass after the random changes").c_str(), kStepMs);
        ASSERT_EQ(graph.Stop(), S_OK);
        ASSERT_EQ(graph.SeekToFrame(0), S_OK);
        graph.DrainEvents();
        checker.StartPass();
        ASSERT_TRUE(SUCCEEDED(graph.Run()));
        std::string why;
        ASSERT_TRUE(graph.WaitComplete(kStepMs - 5000, why)) << why;
        EXPECT_EQ(checker.PassFrames(), Range(0, frames));
        ASSERT_EQ(graph.Stop(), S_OK);
    }
    EXPECT_GT(checker.Total(), frames) << "hardly anything streamed during the random changes";
    EXPECT_EQ(checker.Wrong(), 0) << checker.FirstWrong();
    std::ostringstream figures;
    figures << "filter=" << name << " test=file-random" << (stopAtEnd ? "-stop-at-end" : "") << " rounds=" << rounds
            << " at_the_end=" << atTheEnd << " frames=" << checker.Total() << " seed=" << seed
            << " seconds=" << Seconds(start) << " findings=" << checker.Wrong() + failed;
    kftest::ReportFigures(figures.str());
    graph.Release();
}

// No splitter: a push source that streams from pause, as the platform's sources do -> ours ->
// Sample Grabber -> Null Renderer, stopped the moment the last frame has passed, while the end
// of stream travels down the chain.
class PushSource : public ByFilter {};

TEST_P(PushSource, StopTheMomentTheEndOfStreamStarts) {
    constexpr int kFrames = 24, kWidth = 96, kHeight = 72;
    const std::string name = kftest::FilterName(GetParam());
    const int cycles = kftest::Cycles(300);
    const uint32_t seed = kftest::Seed();
    kftest::Random rng(seed);
    const ULONGLONG start = GetTickCount64();
    long total = 0, wrong = 0;
    {
        ComPtr<kftest::CPrerollSource> source;
        ASSERT_EQ(kftest::CPrerollSource::Create(kWidth, kHeight, kFrames, source), S_OK);
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(kftest::ModuleOf(GetParam()).CreateFilter(filter), S_OK);
        ASSERT_EQ(kftest::Configure(filter.Get(), GetParam(), kWidth, kHeight), S_OK);
        kftest::PlatformGraph graph;
        ASSERT_EQ(graph.BuildFromSource(source.Get(), filter.Get()), S_OK) << graph.Failure();
        kftest::FrameChecker checker(GetParam(), graph.Layout(), kFrames);
        ASSERT_EQ(graph.SetCallback(&checker), S_OK);
        for (int cycle = 1; cycle <= cycles; ++cycle) {
            const std::string what = name + ": cycle " + std::to_string(cycle) + " of " + std::to_string(cycles) +
                                     ", Stop as the end of stream starts, seed " + std::to_string(seed) +
                                     " (push source -> " + kftest::ModuleFile(GetParam()) +
                                     " -> Sample Grabber -> Null Renderer)";
            kftest::Watchdog watchdog(what.c_str(), kStepMs);
            checker.StartPass();
            checker.ArmFor(kFrames - 1);
            ASSERT_TRUE(SUCCEEDED(graph.Run())) << what;
            ASSERT_TRUE(checker.WaitArmed(10000))
                << what << ": the last frame never came; frames " << Frames(checker.PassFrames()) << "; "
                << checker.FirstWrong() << "; the source delivered " << source->FramesDelivered() << ", "
                << kftest::Hex(source->LastDeliverResult());
            for (volatile uint32_t spin = rng.Below(20000); spin > 0;) spin = spin - 1;
            ASSERT_EQ(graph.Stop(), S_OK) << what;
            const std::vector<int> got = checker.PassFrames();
            ASSERT_EQ(got, Range(0, kFrames)) << what << ": " << Frames(got);
        }
        EXPECT_EQ(checker.Wrong(), 0) << checker.FirstWrong();
        total = checker.Total();
        wrong = checker.Wrong();
        graph.Release();
    }
    std::ostringstream figures;
    figures << "filter=" << name << " test=push-stop-at-eos cycles=" << cycles << " frames=" << total
            << " seconds=" << Seconds(start) << " findings=" << wrong;
    kftest::ReportFigures(figures.str());
}

std::string KindName(const testing::TestParamInfo<FilterKind>& info) {
    return info.param == FilterKind::Stamp ? "Stamp" : "Flip";
}

// A branch that nothing renders yet: File Source -> AVI Splitter -> our filter, its output
// unconnected. Our filter must take the stream and drop it, answer flushes, segments and the
// end of stream with S_OK, let a seek through its output pin reach the splitter, and stop; the
// splitter must meet no error (some upstream filters stop the whole graph on one). The shipped
// module sits behind the framework's test filter, which sees every answer it gives; the test
// filter is also tried at the end of the chain itself.
class Unrendered : public ByFilter {};

TEST_P(Unrendered, TheStreamIsTakenFlushesAndSeeksAnsweredAndNoErrorReachesTheSplitter) {
    std::wstring path;
    int frames = 0;
    ASSERT_TRUE(Clip(path, frames));
    const std::string name = kftest::FilterName(GetParam());
    for (const bool shippedLast : {true, false}) {
        const std::string what = name +
                                 (shippedLast ? ": File Source -> AVI Splitter -> test filter -> "
                                              : ": File Source -> AVI Splitter -> test filter (") +
                                 (shippedLast ? std::string(kftest::ModuleFile(GetParam())) + " (unconnected)"
                                              : std::string("unconnected)"));
        SCOPED_TRACE(what);
        ComPtr<kftest::CTestInPlace> probe(new kftest::CTestInPlace);
        std::vector<IBaseFilter*> chain{probe.Get()};
        ComPtr<IBaseFilter> shipped;
        if (shippedLast) {
            ASSERT_EQ(kftest::ModuleOf(GetParam()).CreateFilter(shipped), S_OK);
            chain.push_back(shipped.Get());
        }
        IBaseFilter* last = chain.back();
        kftest::PlatformGraph graph;
        {
            kftest::Watchdog watchdog((what + ": building").c_str(), kStepMs);
            ASSERT_EQ(graph.BuildFromFileUnrendered(path, chain), S_OK) << graph.Failure();
        }
        ComPtr<IPin> lastIn, lastOut;
        ASSERT_EQ(last->FindPin(L"In", lastIn.Put()), S_OK);
        ASSERT_EQ(last->FindPin(L"Out", lastOut.Put()), S_OK);
        if (shipped) {
            AM_MEDIA_TYPE mt{};
            ASSERT_EQ(lastIn->ConnectionMediaType(&mt), S_OK);
            const VIDEOINFOHEADER* vih = kf::Rgb24VideoInfo(mt);
            const LONG width = vih ? vih->bmiHeader.biWidth : 0, height = vih ? vih->bmiHeader.biHeight : 0;
            FreeMediaType(mt);
            ASSERT_EQ(kftest::Configure(shipped.Get(), GetParam(), width, height < 0 ? -height : height), S_OK);
        }
        const auto ends = [&](int count) {
            const ULONGLONG deadline = GetTickCount64() + kStepMs - 5000;
            while (probe->endOfStreamCalls.load() < count && GetTickCount64() < deadline) Sleep(1);
            return probe->endOfStreamCalls.load() == count;
        };
        {
            kftest::Watchdog watchdog((what + ": running to the end").c_str(), kStepMs);
            ASSERT_TRUE(SUCCEEDED(graph.Run()));
            ASSERT_TRUE(ends(1)) << "the splitter's stream did not end; downstream answered "
                                 << kftest::Hex(probe->firstDownstreamFailure.load());
        }
        EXPECT_EQ(probe->firstDownstreamFailure.load(), S_OK);
        EXPECT_EQ(probe->transformCalls.load(), shippedLast ? frames : 0);
        EXPECT_EQ(lastIn->BeginFlush(), S_OK);
        EXPECT_EQ(lastIn->EndFlush(), S_OK);
        EXPECT_EQ(lastIn->NewSegment(0, 10000000, 1.0), S_OK);
        {
            kftest::Watchdog watchdog((what + ": a seek through our output pin").c_str(), kStepMs);
            ComPtr<IMediaSeeking> seeking;
            ASSERT_EQ(lastOut->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()), S_OK);
            LONGLONG position = 0;
            ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                            AM_SEEKING_NoPositioning),
                      S_OK);
            ASSERT_TRUE(ends(2)) << "no second end of stream after the seek";
        }
        EXPECT_EQ(probe->firstDownstreamFailure.load(), S_OK);
        EXPECT_EQ(probe->transformCalls.load(), shippedLast ? 2 * frames : 0);
        {
            kftest::Watchdog watchdog((what + ": Stop").c_str(), kStepMs);
            EXPECT_EQ(graph.Stop(), S_OK);
        }
        EXPECT_EQ(kftest::ErrorEvents(graph.Events()), "");
        graph.Release();
    }
}

INSTANTIATE_TEST_SUITE_P(Graphs, CompletionCycles,
                         testing::Values(CycleCase{FilterKind::Stamp, kftest::Renderer::Null},
                                         CycleCase{FilterKind::Flip, kftest::Renderer::Null},
                                         CycleCase{FilterKind::Stamp, kftest::Renderer::Video},
                                         CycleCase{FilterKind::Flip, kftest::Renderer::Video}),
                         [](const testing::TestParamInfo<CycleCase>& info) {
                             return std::string(info.param.kind == FilterKind::Stamp ? "Stamp" : "Flip") +
                                    (info.param.renderer == kftest::Renderer::Null ? "NullRenderer" : "VideoRenderer");
                         });
INSTANTIATE_TEST_SUITE_P(Filters, Seeking, testing::Values(FilterKind::Stamp, FilterKind::Flip), KindName);
INSTANTIATE_TEST_SUITE_P(Filters, RandomChanges, testing::Values(FilterKind::Stamp, FilterKind::Flip), KindName);
INSTANTIATE_TEST_SUITE_P(Filters, PushSource, testing::Values(FilterKind::Stamp, FilterKind::Flip), KindName);
INSTANTIATE_TEST_SUITE_P(Filters, Unrendered, testing::Values(FilterKind::Stamp, FilterKind::Flip), KindName);

}  // namespace
