// Framework tests in real graphs: the harness's source and sink joined with the in-place test
// filter (and once with the copying one) by the system filter graph manager. Connection and reconnection, refused
// types, enumeration through the other side, the allocator paths, Transform's results, quality messages, repeated state
// changes, seeking and flushing through the output pin, a stop waiting for the sample in progress, and the live-object
// count after every graph.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>
#include "harness.h"
#include "graph_fixture.h"
#include "inplace_test_filter.h"

namespace {

using kftest::CTestInPlace;
using kftest::FindPin;
using kftest::SampleOrigin;
using kftest::SourceAllocatorMode;
using kftest::WaitUntil;

// The vector is taken by value, so the caller's copy stays as it was. Inverting twice gives the
// first bytes back (0x10 becomes 0xEF, then 0x10 again), which the test with two filters in a row
// builds on. The cast drops the high bits that ~ produces, because b is widened to int first.
std::vector<BYTE> Inverted(std::vector<BYTE> bytes) {
    for (BYTE& b : bytes) b = static_cast<BYTE>(~b);
    return bytes;
}

// ConnectedTo hands out a counted reference to the peer; the local ComPtr releases it on return,
// so asking leaves no object behind to upset the leak checks.
bool IsConnected(IPin* pin) {
    kf::ComPtr<IPin> peer;
    return pin->ConnectedTo(peer.Put()) == S_OK;
}

// Events left in the graph's queue after completion, by code.
int CountEvents(IMediaEvent* events, long wanted) {
    int count = 0;
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // A timeout of 0 ends the loop as soon as the queue is empty instead of waiting for more
    // events. Events of other codes are taken out as well, so a second call counts only what was
    // queued since the first.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        if (code == wanted) ++count;
        // Some events carry strings or references in their parameters, so each one read has to be
        // freed, whether it is counted or not.
        events->FreeEventParams(code, p1, p2);
    }
    return count;
}

class FrameworkGraph : public kftest::InPlaceGraphTest {
protected:
    // Every recorded sample is the source's frame (by media time) inverted once, over the
    // valid length, in a buffer that ends at a guard page.
    void ExpectTransformedFrames(size_t count, SampleOrigin origin) {
        const auto samples = sink->Samples();
        // A failed ASSERT here returns from this helper only; the calling test carries on with its
        // next statement.
        ASSERT_EQ(samples.size(), count);
        for (const kftest::SampleRecord& s : samples) {
            // The media start time serves as the frame number from which the expected picture is
            // generated, so without it no comparison is possible.
            ASSERT_EQ(s.mediaTimeResult, S_OK);
            std::vector<BYTE> expected = source->ExpectedFrame(static_cast<int>(s.mediaStart));
            // The source's frame covers the whole buffer, while the record holds the valid bytes
            // only. With 100 valid bytes, for example, the expected frame is cut to its first 100
            // before it is inverted.
            expected.resize(static_cast<size_t>(s.actualLength));
            EXPECT_EQ(s.bytes, Inverted(expected)) << "frame " << s.mediaStart;
            EXPECT_EQ(s.origin, origin) << "frame " << s.mediaStart;
            // Origin Other stands for buffers from neither test allocator, such as the system
            // allocator's, and those do not end at a guard page.
            if (origin != SampleOrigin::Other) {
                EXPECT_TRUE(s.guardedEnd) << "frame " << s.mediaStart;
            }
            // Buffers of our choosing (the copy's) are sized after the upstream ones.
            if (origin == SampleOrigin::SinkAllocator) {
                EXPECT_EQ(s.bufferSize, source->Layout().imageBytes) << "frame " << s.mediaStart;
            }
        }
    }

    // Runs until the sink has seen `ends` ends of stream in all. The graph's completion is
    // not waited for: that reads the event queue, and the tests read it themselves.
    testing::AssertionResult RunToEnd(int ends) {
        const HRESULT hr = graph.Run();
        if (FAILED(hr)) return testing::AssertionFailure() << "Run failed: " << std::hex << hr;
        if (!sink->WaitForEndOfStream(ends, 30000))
            return testing::AssertionFailure()
                   << "the sink saw " << sink->EndOfStreamCount() << " ends of stream, not " << ends;
        return testing::AssertionSuccess();
    }
};

TEST_F(FrameworkGraph, ConnectRunDisconnectAndReconnect) {
    kftest::SourceConfig config;
    // An odd width gives padded rows: 33 pixels take 99 bytes, rounded up to a stride of 100. The
    // comparison covers the padding byte too, since the whole valid length is inverted.
    config.width = 33;
    config.height = 7;
    config.frameCount = 5;
    Make(config);
    ASSERT_EQ(Build(), S_OK);
    // The second round streams over links that were taken apart and made again at the end of the
    // first, so anything left over from the old connection would show there.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The checks below expect exactly 5 samples and 1 end of stream for this round, so the
        // previous round's records must go first.
        sink->ClearRecords();
        ASSERT_TRUE(RunToEnd(1));
        ExpectTransformedFrames(5, SampleOrigin::SourceAllocator);
        EXPECT_EQ(sink->EndOfStreamCount(), 1);
        ASSERT_FALSE(sink->Segments().empty());  // NewSegment passed downstream
        EXPECT_EQ(sink->Segments().front().start, 0);
        EXPECT_TRUE(filter->lockOrderSeen);
        ASSERT_EQ(graph.Stop(), S_OK);
        EXPECT_EQ(filter->startCalls.load(), filter->stopCalls.load());

        // Take both links apart and make them again.
        kf::ComPtr<IPin> in = FindPin(Filter(), L"In"), out = FindPin(Filter(), L"Out");
        // The graph's Disconnect frees only the pin it is given, so it is called for both ends of
        // each link. The peer is fetched first, because a disconnected pin can no longer name it.
        // Pins can be disconnected only while stopped, hence the Stop above.
        for (IPin* pin : {in.Get(), out.Get()}) {
            kf::ComPtr<IPin> peer;
            ASSERT_EQ(pin->ConnectedTo(peer.Put()), S_OK);
            ASSERT_EQ(graph.Graph()->Disconnect(peer.Get()), S_OK);
            ASSERT_EQ(graph.Graph()->Disconnect(pin), S_OK);
            EXPECT_FALSE(IsConnected(pin));
        }
        ASSERT_EQ(graph.Connect(source.Get(), Filter()), S_OK);
        ASSERT_EQ(graph.Connect(Filter(), sink.Get()), S_OK);
    }
}

TEST_F(FrameworkGraph, OutputConnectedFirstOffersTheDownstreamAllocator) {
    kftest::SourceConfig config;
    config.allocator = SourceAllocatorMode::Downstream;
    Make(config);
    ASSERT_EQ(graph.Add(source.Get(), L"source"), S_OK);
    ASSERT_EQ(graph.Add(Filter(), L"in-place"), S_OK);
    ASSERT_EQ(graph.Add(sink.Get(), L"sink"), S_OK);
    // No types flow through an unconnected filter: the output needs a type given.
    const CMediaType type = kftest::MakeRgb24Type(source->Layout());
    kf::ComPtr<IPin> out = FindPin(Filter(), L"Out"), sinkIn = FindPin(sink.Get(), L"In");
    ASSERT_EQ(graph.Graph()->ConnectDirect(out.Get(), sinkIn.Get(), &type), S_OK);
    // By now the output already knows the sink's allocator, so the input can offer that one to the
    // source. One set of buffers then serves both links and nothing is copied, which is why the
    // samples below must come from the sink's allocator.
    ASSERT_EQ(graph.Connect(source.Get(), Filter()), S_OK);
    EXPECT_FALSE(filter->UsingDifferentAllocators());
    ASSERT_TRUE(RunToEnd(1));
    ExpectTransformedFrames(4, SampleOrigin::SinkAllocator);
}

TEST_F(FrameworkGraph, RefusedTypesLeaveThePinsFree) {
    for (const kftest::TypeSpoiler& c : kftest::RefusedTypes()) {
        SCOPED_TRACE(c.what);
        kftest::SourceConfig config;
        // Starts from the type that belongs to the default size and spoils it afterwards, so each
        // case is refused for its own defect and not for a mismatch with the source's layout.
        CMediaType type = kftest::MakeRgb24Type(kftest::MakeLayout(config.width, config.height, false));
        c.spoil(type);
        config.offeredType = type;
        Make(config);
        EXPECT_TRUE(FAILED(Build()));
        // Link 0 is source to filter. A failure there shows that the filter's input refused the
        // type, and that it was not let through for the sink to refuse on link 1.
        EXPECT_EQ(graph.FailedLink(), 0);
        EXPECT_FALSE(IsConnected(FindPin(Filter(), L"In").Get()));
        EXPECT_FALSE(IsConnected(FindPin(Filter(), L"Out").Get()));
        // Each case makes its own graph, source and sink, so the old ones are let go before the
        // next Make.
        graph.Release();
    }
}

TEST_F(FrameworkGraph, EnumerationIsAnsweredByTheOtherSide) {
    Make({});
    ASSERT_EQ(Build(), S_OK);
    // The output offers what the source offers.
    kf::ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(FindPin(Filter(), L"Out")->EnumMediaTypes(types.Put()), S_OK);
    AM_MEDIA_TYPE* first = nullptr;
    ASSERT_EQ(types->Next(1, &first, nullptr), S_OK);
    // CMediaType makes its own copy of the type and its format block, so the structure from the
    // enumerator is still ours and is deleted separately below.
    EXPECT_TRUE(CMediaType(*first) == kftest::MakeRgb24Type(source->Layout()));
    DeleteMediaType(first);
    // The input offers what the sink offers: the same count, pin for pin.
    auto count = [](IPin* pin) {
        // Walks the enumerator one type at a time and frees each, because the caller owns what
        // Next returns. Only the number of types is compared, not their contents.
        kf::ComPtr<IEnumMediaTypes> e;
        if (FAILED(pin->EnumMediaTypes(e.Put()))) return -1;
        int n = 0;
        AM_MEDIA_TYPE* mt = nullptr;
        while (e->Next(1, &mt, nullptr) == S_OK) {
            DeleteMediaType(mt);
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count(FindPin(Filter(), L"In").Get()), count(FindPin(sink.Get(), L"In").Get()));
}

TEST_F(FrameworkGraph, CopyOnlyWhenTheAllocatorsDiffer) {
    struct Case {
        const char* what;
        SourceAllocatorMode mode;
        bool modifiesData;
        bool copies;
        SampleOrigin origin;
    };
    // A copy is needed only when both conditions meet: the upstream buffers are read-only and the
    // filter changes the data. Either one alone leaves the samples in the upstream buffers, which
    // the origin column confirms sample by sample.
    const Case cases[] = {
        {"writable upstream buffers", SourceAllocatorMode::Own, true, false, SampleOrigin::SourceAllocator},
        {"read-only upstream buffers", SourceAllocatorMode::OwnReadOnly, true, true, SampleOrigin::SinkAllocator},
        {"read-only, data untouched", SourceAllocatorMode::OwnReadOnly, false, false, SampleOrigin::SourceAllocator},
        // Connected input first: the source takes the system allocator our input offers,
        // and the sink takes it from our output.
        {"allocator offered upstream", SourceAllocatorMode::Downstream, true, false, SampleOrigin::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kftest::SourceConfig config;
        // 13 pixels of 3 bytes make 39, padded to 40 a row, so 5 rows take 200 bytes. The 100
        // valid bytes set below are half of that, and a filter that reported the full buffer
        // length downstream would be caught.
        config.width = 13;
        config.height = 5;
        config.allocator = c.mode;
        config.actualLength = 100;  // fewer valid bytes than the buffer holds
        Make(config, c.modifiesData);
        ASSERT_EQ(Build(), S_OK);
        EXPECT_EQ(filter->UsingDifferentAllocators(), c.copies);
        ASSERT_TRUE(RunToEnd(1));
        ExpectTransformedFrames(4, c.origin);
        // The copy carries everything the source set on its sample.
        const auto samples = sink->Samples();
        for (size_t k = 0; k < samples.size(); ++k) {
            const kftest::SampleRecord& s = samples[k];
            // Frame k runs from k to k + 1 durations. At the default 400000 units of 100 ns (40
            // ms), frame 2 starts at 800000 and stops at 1200000.
            const REFERENCE_TIME duration = config.frameDuration;
            EXPECT_EQ(s.actualLength, 100);
            EXPECT_EQ(s.timeResult, S_OK);
            EXPECT_EQ(s.start, static_cast<REFERENCE_TIME>(k) * duration);
            EXPECT_EQ(s.stop, static_cast<REFERENCE_TIME>(k + 1) * duration);
            EXPECT_EQ(s.mediaStart, static_cast<LONGLONG>(k));
            EXPECT_EQ(s.mediaStop, static_cast<LONGLONG>(k + 1));
            EXPECT_TRUE(s.syncPoint);
            EXPECT_TRUE(s.discontinuity);
        }
        graph.Release();
    }
}

TEST_F(FrameworkGraph, TransformResults) {
    struct Case {
        const char* what;
        std::function<HRESULT(int)> result;
        std::vector<LONGLONG> delivered;  // media times reaching the sink
        int qualityEvents;
        bool ends;  // the stream reaches its end
    };
    const Case cases[] = {
        {"all delivered", nullptr, {0, 1, 2, 3, 4}, 0, true},
        {"S_FALSE drops, one event a pause",
         [](int f) { return f == 1 || f == 3 ? S_FALSE : S_OK; },
         {0, 2, 4},
         1,
         true},
        {"failure goes upstream", [](int f) { return f == 2 ? E_FAIL : S_OK; }, {0, 1}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kftest::SourceConfig config;
        config.frameCount = 5;
        Make(config);
        filter->result = c.result;
        ASSERT_EQ(Build(), S_OK);
        if (c.ends) {
            ASSERT_TRUE(RunToEnd(1));
            EXPECT_EQ(source->LastDeliverResult(), S_OK);
        } else {
            ASSERT_TRUE(SUCCEEDED(graph.Run()));
            ASSERT_TRUE(WaitUntil([&] { return source->LastDeliverResult() != S_OK; }));
            EXPECT_EQ(source->LastDeliverResult(), E_FAIL);
            EXPECT_EQ(source->FramesDelivered(), 3);
            EXPECT_EQ(sink->EndOfStreamCount(), 0);
        }
        std::vector<LONGLONG> delivered;
        for (const kftest::SampleRecord& s : sink->Samples()) delivered.push_back(s.mediaStart);
        EXPECT_EQ(delivered, c.delivered);
        ASSERT_EQ(graph.Stop(), S_OK);
        EXPECT_EQ(CountEvents(graph.Events(), EC_QUALITY_CHANGE), c.qualityEvents);
        graph.Release();
    }
}

TEST_F(FrameworkGraph, QualityChangeEventAgainAfterAPause) {
    kftest::SourceConfig config;
    config.frameCount = 3;
    Make(config);
    // Every frame is dropped, so each round offers three chances to send the event and must use
    // just one. Two events in total show that the once-only mark is cleared by the next pause.
    filter->result = [](int) { return S_FALSE; };
    ASSERT_EQ(Build(), S_OK);
    int events = 0;
    for (int round = 0; round < 2; ++round) {
        // The sink's records are not cleared between rounds, so the ends of stream add up to 1 and
        // then 2, just as the calls to Transform add up to 3 and then 6.
        ASSERT_TRUE(RunToEnd(round + 1));
        EXPECT_EQ(filter->transformCalls.load(), 3 * (round + 1));
        ASSERT_EQ(graph.Stop(), S_OK);
        events += CountEvents(graph.Events(), EC_QUALITY_CHANGE);
    }
    EXPECT_EQ(sink->SampleCount(), 0u);
    EXPECT_EQ(events, 2);
}

TEST_F(FrameworkGraph, QualityMessagesAnsweredOrPassedUpstream) {
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "answered" : "passed on");
        Make({});
        filter->answerQuality = answer;
        ASSERT_EQ(Build(), S_OK);
        Quality q{Famine, 800, -10000, 12345};
        // Sent on a connected graph that has not been run: the message travels by the pin
        // connections alone and needs no streaming.
        EXPECT_EQ(sink->SendQuality(q), S_OK);
        EXPECT_EQ(filter->qualityCalls.load(), 1);
        const auto passed = source->QualityMessages();
        if (answer) {
            EXPECT_TRUE(passed.empty());
        } else {
            ASSERT_EQ(passed.size(), 1u);
            // A message passed on names the filter as its sender, not the sink it came from;
            // proportion and time stamp go through unchanged.
            EXPECT_EQ(passed[0].sender, Filter());
            EXPECT_EQ(passed[0].quality.Proportion, 800);
            EXPECT_EQ(passed[0].quality.TimeStamp, 12345);
        }
        graph.Release();
    }
}

// A stream that runs for as long as a test needs it.
kftest::SourceConfig LongStream() {
    kftest::SourceConfig config;
    // At 40 ms a frame this makes 4000 seconds of stream time, far more than any test plays. The
    // seeking test reads the same figure back as the duration.
    config.frameCount = 100000;
    config.intervalMs = 1;
    return config;
}

TEST_F(FrameworkGraph, RunPauseStopRepeated) {
    Make(LongStream());
    ASSERT_EQ(Build(), S_OK);
    FILTER_STATE state;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Samples pile up over the rounds, so waiting for more than this number proves that the
        // present round is streaming and not just that an earlier one did.
        const size_t before = sink->SampleCount();
        ASSERT_TRUE(SUCCEEDED(graph.Run()));
        ASSERT_TRUE(WaitUntil([&] { return sink->SampleCount() > before; }));
        // Going from running to paused and back must not start the filter again: the start count
        // below rises by one a round, although Run is called twice.
        ASSERT_TRUE(SUCCEEDED(graph.Pause()));
        ASSERT_TRUE(SUCCEEDED(graph.Run()));
        ASSERT_EQ(graph.Stop(), S_OK);
        ASSERT_EQ(filter->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Stopped);
        EXPECT_EQ(filter->startCalls.load(), round + 1);
        EXPECT_EQ(filter->stopCalls.load(), round + 1);
    }
    EXPECT_TRUE(filter->lockOrderSeen);
    // The count passed in is the sink's own, so what matters here is the contents: each frame must
    // be inverted once, whichever round it came from. It is read after the last Stop, when no more
    // samples can arrive.
    ExpectTransformedFrames(sink->SampleCount(), SampleOrigin::SourceAllocator);
}

TEST_F(FrameworkGraph, SeekingThroughTheOutputPinReachesTheSource) {
    const kftest::SourceConfig config = LongStream();
    Make(config);
    ASSERT_EQ(Build(), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    ASSERT_TRUE(WaitUntil([&] { return sink->SampleCount() > 2; }));

    // The graph's seek goes sink -> our output pin -> the source, which flushes and restarts.
    const LONGLONG target = 500 * config.frameDuration;
    ASSERT_EQ(graph.Seek(target), S_OK);
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& s : sink->Samples())
            if (s.mediaStart >= 500) return true;
        return false;
    }));
    bool sawTarget = false;
    for (const auto& seek : source->Seeks()) sawTarget |= seek.current == target;
    EXPECT_TRUE(sawTarget);
    EXPECT_GE(sink->BeginFlushCount(), 1);
    EXPECT_GE(sink->EndFlushCount(), 1);
    bool segmentAtTarget = false;
    for (const auto& seg : sink->Segments()) segmentAtTarget |= seg.start == target;
    EXPECT_TRUE(segmentAtTarget);

    // IMediaPosition on the output pin, in seconds, reaches the same place.
    kf::ComPtr<IMediaPosition> position;
    ASSERT_EQ(FindPin(Filter(), L"Out")->QueryInterface(IID_IMediaPosition, position.PutVoid()), S_OK);
    ASSERT_EQ(position->put_CurrentPosition(2.0), S_OK);
    bool sawSeconds = false;
    for (const auto& seek : source->Seeks()) sawSeconds |= seek.current == 20000000;
    EXPECT_TRUE(sawSeconds);
    REFTIME duration = 0;
    ASSERT_EQ(position->get_Duration(&duration), S_OK);
    EXPECT_DOUBLE_EQ(duration, 100000 * 0.04);
    LONG can = 0;
    EXPECT_EQ(position->CanSeekForward(&can), S_OK);
    ASSERT_EQ(graph.Stop(), S_OK);
    ExpectTransformedFrames(sink->SampleCount(), SampleOrigin::SourceAllocator);
}

TEST_F(FrameworkGraph, StopWaitsForTheSampleInProgress) {
    kftest::SourceConfig config;
    config.frameCount = 100000;
    Make(config);
    // Must be set before Run, so that the first frame to arrive is already held.
    filter->holdInTransform = true;
    ASSERT_EQ(Build(), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    // Once this event is set, a sample is known to be inside Transform, and the Stop below is
    // certain to meet it there.
    ASSERT_EQ(WaitForSingleObject(filter->entered, 10000), WAIT_OBJECT_0);
    HRESULT stopResult = E_PENDING;
    std::atomic<bool> stopped{false};
    // Stop runs on a thread of its own because it blocks while the sample is held, and this thread
    // has to release it. The stopped flag is atomic since it is read while both threads run;
    // stopResult is read only after the join.
    std::thread stopper([&] {
        stopResult = graph.Stop();
        stopped = true;
    });
    // While the sample is held in Transform the stop cannot complete.
    Sleep(200);
    EXPECT_FALSE(stopped.load());
    // The hold is switched off before the event is set. The other way round, another sample could
    // be held while the stop is still waiting.
    filter->holdInTransform = false;
    SetEvent(filter->release);
    stopper.join();
    EXPECT_EQ(stopResult, S_OK);
    EXPECT_EQ(filter->stopCalls.load(), 1);
}

}  // namespace

namespace {

TEST_F(FrameworkGraph, ChainOfTwoSharesOneAllocatorAndPassesSeeksToTheSource) {
    kftest::SourceConfig config = LongStream();
    Make(config);
    kf::ComPtr<CTestInPlace> second(new CTestInPlace);
    ASSERT_EQ(graph.Build(source.Get(), {Filter(), static_cast<IBaseFilter*>(second.Get())}, sink.Get()), S_OK);
    EXPECT_FALSE(filter->UsingDifferentAllocators());
    EXPECT_FALSE(second->UsingDifferentAllocators());
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    ASSERT_TRUE(WaitUntil([&] { return sink->SampleCount() > 2; }));
    const LONGLONG target = 300 * config.frameDuration;
    ASSERT_EQ(graph.Seek(target), S_OK);
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& s : sink->Samples())
            if (s.mediaStart >= 300) return true;
        return false;
    }));
    ASSERT_EQ(graph.Stop(), S_OK);
    bool sawTarget = false;
    for (const auto& seek : source->Seeks()) sawTarget |= seek.current == target;
    EXPECT_TRUE(sawTarget);
    // Inverted twice, in the source's own buffers: every frame arrives as it was sent.
    for (const kftest::SampleRecord& s : sink->Samples()) {
        EXPECT_EQ(s.bytes, source->ExpectedFrame(static_cast<int>(s.mediaStart))) << "frame " << s.mediaStart;
        EXPECT_EQ(s.origin, SampleOrigin::SourceAllocator);
    }
}

// A committed system allocator's sample of the given size, for handing to a pin directly.
kf::ComPtr<IMediaSample> LooseSample(long size, kf::ComPtr<IMemAllocator>& allocator) {
    kf::ComPtr<IMediaSample> sample;
    if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                allocator.PutVoid())))
        return sample;
    ALLOCATOR_PROPERTIES wanted{1, size, 1, 0}, actual{};
    if (FAILED(allocator->SetProperties(&wanted, &actual)) || FAILED(allocator->Commit())) return sample;
    allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0);
    return sample;
}

// A graph stops its filters from the renderer upwards, so when ours stops, upstream may still
// be delivering: the buffers that come from upstream stay committed (upstream decommits them in
// its own Stop), while our own output buffers of the copy path are decommitted, so that a
// streaming thread waiting for one wakes up.
TEST_F(FrameworkGraph, StopDecommitsOnlyTheFiltersOwnBuffers) {
    for (const SourceAllocatorMode mode : {SourceAllocatorMode::Own, SourceAllocatorMode::OwnReadOnly}) {
        const bool copying = mode == SourceAllocatorMode::OwnReadOnly;
        SCOPED_TRACE(copying ? "copied" : "in place");
        kftest::SourceConfig config;
        config.allocator = mode;
        kftest::LiveObjectBaseline baseline;
        {
            kf::ComPtr<kftest::CTestSource> src;
            kf::ComPtr<kftest::CTestSink> snk;
            ASSERT_EQ(kftest::CTestSource::Create(config, src), S_OK);
            ASSERT_EQ(kftest::CTestSink::Create({}, snk), S_OK);
            kf::ComPtr<CTestInPlace> inplace(new CTestInPlace);
            kftest::TestGraph g;
            ASSERT_EQ(g.Build(src.Get(), {static_cast<IBaseFilter*>(inplace.Get())}, snk.Get()), S_OK);
            ASSERT_EQ(inplace->UsingDifferentAllocators(), copying);
            ASSERT_TRUE(SUCCEEDED(g.Pause()));
            kf::ComPtr<IMemAllocator> upstream, own;
            kf::ComPtr<IMemInputPin> in, sinkIn;
            ASSERT_EQ(FindPin(static_cast<IBaseFilter*>(inplace.Get()), L"In")
                          ->QueryInterface(IID_IMemInputPin, in.PutVoid()),
                      S_OK);
            ASSERT_EQ(in->GetAllocator(upstream.Put()), S_OK);
            ASSERT_EQ(FindPin(snk.Get(), L"In")->QueryInterface(IID_IMemInputPin, sinkIn.PutVoid()), S_OK);
            ASSERT_EQ(sinkIn->GetAllocator(own.Put()), S_OK);

            ASSERT_EQ(static_cast<IBaseFilter*>(inplace.Get())->Stop(), S_OK);  // ours alone, upstream still paused
            kf::ComPtr<IMediaSample> sample;
            EXPECT_EQ(upstream->GetBuffer(sample.Put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK)
                << "our Stop decommitted upstream's buffers";
            sample.Reset();
            if (copying) {
                EXPECT_EQ(own->GetBuffer(sample.Put(), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED)
                    << "our own output buffers stayed committed";
            }
            sample.Reset();
            ASSERT_EQ(g.Stop(), S_OK);
            g.Release();
        }
        EXPECT_TRUE(baseline.IsBack());
    }
}

TEST_F(FrameworkGraph, PauseIsAllOrNothingWhenTheOutputAllocatorCannotCommit) {
    kf::ComPtr<IMemAllocator> guarded;
    ASSERT_EQ(kftest::CreateGuardedAllocator(kftest::AllocatorRole::Sink, guarded), S_OK);
    // Wraps the guarded allocator and refuses Commit only while failCommit is set. Connection
    // therefore goes normally, and the samples of the later good run still count as coming from
    // the sink's allocator.
    kf::ComPtr<kftest::CCommitFailingAllocator> failing(new kftest::CCommitFailingAllocator(guarded));
    kftest::SinkConfig sinkConfig;
    sinkConfig.offeredAllocator = kf::ComPtr<IMemAllocator>(failing.Get());
    kftest::SourceConfig config;
    // Read-only upstream buffers: the output pin uses (and commits) the sink's allocator.
    config.allocator = SourceAllocatorMode::OwnReadOnly;
    config.frameCount = 6;
    Make(config, true, sinkConfig);
    ASSERT_EQ(Build(), S_OK);
    ASSERT_TRUE(filter->UsingDifferentAllocators());

    failing->failCommit = true;
    // The filter is paused by itself, not through the graph, so the source stays stopped and the
    // result is the filter's own.
    EXPECT_EQ(Filter()->Pause(), E_OUTOFMEMORY);
    FILTER_STATE state = State_Running;
    ASSERT_EQ(Filter()->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(filter->startCalls.load(), filter->stopCalls.load()) << "the start was not undone";
    kf::ComPtr<IMemAllocator> looseAllocator;
    // The source has not been paused, so the sample comes from a separate system allocator that is
    // committed here.
    kf::ComPtr<IMediaSample> loose = LooseSample(source->Layout().imageBytes, looseAllocator);
    ASSERT_TRUE(loose);
    kf::ComPtr<IMemInputPin> input;
    ASSERT_EQ(FindPin(Filter(), L"In")->QueryInterface(IID_IMemInputPin, input.PutVoid()), S_OK);
    // A filter left half started would accept this sample. The refusal, with no call to Transform,
    // shows that the input went back to its stopped state.
    EXPECT_EQ(input->Receive(loose.Get()), VFW_E_WRONG_STATE);
    EXPECT_EQ(filter->transformCalls.load(), 0);
    loose.Reset();
    looseAllocator->Decommit();
    EXPECT_EQ(Filter()->Stop(), S_OK);

    // With a working allocator the next pause starts cleanly and the stream goes through.
    failing->failCommit = false;
    ASSERT_TRUE(RunToEnd(1));
    ASSERT_EQ(graph.Stop(), S_OK);
    ExpectTransformedFrames(static_cast<size_t>(config.frameCount), SampleOrigin::SinkAllocator);
    // Two starts, one from the pause that failed and one from the good run, each matched by a
    // stop.
    EXPECT_EQ(filter->startCalls.load(), 2);
    EXPECT_EQ(filter->stopCalls.load(), 2);
}

// A sample may come with a type (upstream starting a type change): the input takes it by the
// rule its QueryAccept answers by, on both allocator paths. A refused type refuses the sample
// (VFW_E_INVALIDMEDIATYPE, nothing transformed or delivered, the connection unchanged) and the
// next sample goes through; the type both pins carry is taken, and the sample (or its copy)
// goes downstream still carrying it.
class TypedSamples : public FrameworkGraph, public ::testing::WithParamInterface<SourceAllocatorMode> {};

TEST_P(TypedSamples, AreTakenOnlyAsQueryAcceptTakesTheirType) {
    {
        kftest::SourceConfig config;
        config.allocator = GetParam();
        Make(config);
        ASSERT_EQ(Build(), S_OK);
        // Paused, the source holds its frames back: the test hands samples to the filter itself.
        ASSERT_TRUE(SUCCEEDED(graph.Pause()));
        const kf::ComPtr<IPin> inputPin = FindPin(Filter(), L"In");
        kf::ComPtr<IMemInputPin> input;
        ASSERT_EQ(inputPin->QueryInterface(IID_IMemInputPin, input.PutVoid()), S_OK);
        kf::ComPtr<IMemAllocator> allocator;
        ASSERT_EQ(input->GetAllocator(allocator.Put()), S_OK);
        const kftest::FrameLayout layout = source->Layout();
        const CMediaType connected = kftest::MakeRgb24Type(layout);
        auto send = [&](const CMediaType* attached, BYTE fill) {
            kf::ComPtr<IMediaSample> sample;
            HRESULT hr = allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0);
            if (FAILED(hr)) return hr;
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            std::memset(data, fill, static_cast<size_t>(layout.imageBytes));
            sample->SetActualDataLength(layout.imageBytes);
            if (attached) sample->SetMediaType(const_cast<CMediaType*>(attached));
            return input->Receive(sample.Get());
        };
        std::vector<std::pair<const CMediaType*, BYTE>> delivered;
        BYTE fill = 0x10;
        const std::vector<kftest::TypeChange> changes = kftest::TypeChanges(layout);
        for (const kftest::TypeChange& change : changes) {
            SCOPED_TRACE(change.what);
            EXPECT_EQ(inputPin->QueryAccept(&change.type), change.accepted ? S_OK : S_FALSE);
            EXPECT_EQ(send(&change.type, fill), change.accepted ? S_OK : VFW_E_INVALIDMEDIATYPE);
            if (change.accepted) delivered.emplace_back(&change.type, fill);
            EXPECT_TRUE(filter->InputPin()->IsConnectedWith(connected));
            EXPECT_TRUE(filter->OutputPin()->IsConnectedWith(connected));
            ++fill;
            // The next sample, without a type, goes through as any other.
            EXPECT_EQ(send(nullptr, fill), S_OK);
            delivered.emplace_back(nullptr, fill);
            ++fill;
        }
        const auto samples = sink->Samples();
        ASSERT_EQ(samples.size(), delivered.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(samples[i].bytes, std::vector<BYTE>(static_cast<size_t>(layout.imageBytes),
                                                          static_cast<BYTE>(~delivered[i].second)));
            ASSERT_EQ(samples[i].typeAttached, delivered[i].first != nullptr);
            if (delivered[i].first) {
                EXPECT_TRUE(samples[i].attachedType == *delivered[i].first);
            }
        }
        EXPECT_EQ(filter->transformCalls.load(), static_cast<int>(delivered.size()));
        ASSERT_EQ(graph.Stop(), S_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(BothAllocatorPaths, TypedSamples,
                         ::testing::Values(SourceAllocatorMode::Own, SourceAllocatorMode::OwnReadOnly),
                         [](const auto& info) {
                             return info.param == SourceAllocatorMode::Own ? "InPlace" : "Copied";
                         });

}  // namespace

namespace {

TEST(CopyTransformGraph, OutputOffersTheInputTypeAndCarriesEachFrameInAFreshBuffer) {
    kftest::LiveObjectBaseline baseline;
    {
        kftest::SourceConfig config;
        config.frameCount = 5;
        kf::ComPtr<kftest::CTestSource> source;
        kf::ComPtr<kftest::CTestSink> sink;
        ASSERT_EQ(kftest::CTestSource::Create(config, source), S_OK);
        ASSERT_EQ(kftest::CTestSink::Create({}, sink), S_OK);
        kf::ComPtr<kftest::CTestCopy> copy(new kftest::CTestCopy);
        // Frame 2 is dropped, which must leave a gap in the delivered frames and put one quality
        // event in the queue.
        copy->result = [](int f) { return f == 2 ? S_FALSE : S_OK; };
        kftest::TestGraph graph;
        ASSERT_EQ(graph.Build(source.Get(), {static_cast<IBaseFilter*>(copy.Get())}, sink.Get()), S_OK);
        EXPECT_TRUE(sink->ConnectedType() == kftest::MakeRgb24Type(source->Layout()));
        ASSERT_TRUE(SUCCEEDED(graph.Run()));
        ASSERT_TRUE(sink->WaitForEndOfStream(1, 30000));
        const auto samples = sink->Samples();
        std::vector<LONGLONG> delivered;
        for (const kftest::SampleRecord& s : samples) {
            delivered.push_back(s.mediaStart);
            EXPECT_EQ(s.bytes, Inverted(source->ExpectedFrame(static_cast<int>(s.mediaStart))));
            // The copying filter fills buffers of the sink's allocator, never the source's, even
            // though the source's are writable here.
            EXPECT_EQ(s.origin, SampleOrigin::SinkAllocator);
            EXPECT_EQ(s.start, s.mediaStart * config.frameDuration);
            EXPECT_TRUE(s.syncPoint);
        }
        // The extra parentheses keep the macro from splitting the braced list at its commas.
        EXPECT_EQ(delivered, (std::vector<LONGLONG>{0, 1, 3, 4}));
        ASSERT_EQ(graph.Stop(), S_OK);
        EXPECT_EQ(CountEvents(graph.Events(), EC_QUALITY_CHANGE), 1);
    }
    // This test has no fixture to look for leaks, so it compares the live objects itself, after
    // the scope above has destroyed the graph and the filters.
    EXPECT_TRUE(baseline.IsBack());
}

}  // namespace
