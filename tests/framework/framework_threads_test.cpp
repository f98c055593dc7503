// The framework under hosts that do more than one thing at a time: a quality sink changed while
// a message is on its way to it, pins relinked on one thread while another thread calls the
// filter, an allocator offered while the buffers are in use, a filter stopped and relinked
// alone while upstream stays paused, a filter whose output nothing is connected to, a commit
// that fails while a sample arrives, and calls to other objects made under a leaf lock. The
// harness's filters and pins live in pages that become inaccessible when they are freed, so a
// call into a peer dropped under it faults instead of passing unnoticed.
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "handles.h"
#include "harness.h"
#include "graph_fixture.h"
#include "inplace_test_filter.h"

namespace {

using kf::ComPtr;
using kftest::CTestInPlace;
using kftest::SourceAllocatorMode;
using kftest::FindPin;
using kftest::WaitUntil;

template <class T>
ComPtr<T> As(IUnknown* object) {
    ComPtr<T> out;
    object->QueryInterface(__uuidof(T), out.PutVoid());
    return out;
}

kf::UniqueEvent NewEvent() { return kf::UniqueEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)); }

// Calls made on threads of their own while the test's thread is inside a call of ours, to
// see whether they would wait for a lock held there. A call that waits finishes once that
// lock is let go, so the threads are joined only afterwards (Join, or the destructor).
class Probes {
public:
    ~Probes() { Join(); }
    // Starts call; true when it returned within timeoutMs.
    bool ReturnsWithin(DWORD timeoutMs, std::function<void()> call) {
        auto done = std::make_shared<kf::UniqueEvent>(NewEvent());
        const HANDLE event = done->Get();
        m_threads.emplace_back([call = std::move(call), done] {
            call();
            SetEvent(done->Get());
        });
        return WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0;
    }
    void Join() {
        for (std::thread& t : m_threads) t.join();
        m_threads.clear();
    }

private:
    std::vector<std::thread> m_threads;
};

// --------------------------------------------------------------- graphs of the harness

class ThreadsGraph : public kftest::InPlaceGraphTest {
protected:
    ComPtr<IMemInputPin> Input() const { return As<IMemInputPin>(FindPin(Filter(), L"In").Get()); }
    ComPtr<IMemAllocator> AllocatorOf(IBaseFilter* f) const {
        ComPtr<IMemAllocator> allocator;
        ComPtr<IMemInputPin> pin = As<IMemInputPin>(FindPin(f, L"In").Get());
        if (pin) pin->GetAllocator(allocator.Put());
        return allocator;
    }
};

// Source -> our filter, with nothing connected to our output (a branch nothing renders yet):
// the stream is taken and dropped, flushes, segments and ends of stream are answered S_OK, a
// seek through our output pin streams again, and upstream meets no error.
TEST_F(ThreadsGraph, WithNothingDownstreamTheStreamIsTakenAndUpstreamMeetsNoError) {
    kftest::SourceConfig config;
    config.frameCount = 12;
    Make(config);
    ASSERT_EQ(graph.Add(source.Get(), L"source"), S_OK);
    ASSERT_EQ(graph.Add(Filter(), L"ours"), S_OK);
    ASSERT_EQ(graph.Connect(source.Get(), Filter()), S_OK);
    ComPtr<IPin> in = FindPin(Filter(), L"In");
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(Filter()->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ASSERT_TRUE(WaitUntil([&] { return filter->endOfStreamCalls.load() == 1; }))
        << "no end of stream; the source met " << std::hex << source->LastDeliverResult();
    EXPECT_EQ(source->FramesDelivered(), config.frameCount);
    EXPECT_EQ(source->LastDeliverResult(), S_OK);
    EXPECT_EQ(in->BeginFlush(), S_OK);
    EXPECT_EQ(in->EndFlush(), S_OK);
    EXPECT_EQ(in->NewSegment(0, 10000000, 1.0), S_OK);

    // A seek through our output pin reaches the source, which flushes us and streams again.
    ComPtr<IMediaSeeking> seeking = As<IMediaSeeking>(FindPin(Filter(), L"Out").Get());
    ASSERT_TRUE(seeking);
    LONGLONG position = 4 * config.frameDuration;
    ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return filter->endOfStreamCalls.load() == 2; }));
    EXPECT_EQ(source->FramesDelivered(), config.frameCount + 8);
    EXPECT_EQ(source->LastDeliverResult(), S_OK);
    EXPECT_EQ(filter->transformCalls.load(), 0) << "samples with nowhere to go were transformed";
    std::atomic<HRESULT> stopped{E_PENDING};
    Probes stop;
    EXPECT_TRUE(stop.ReturnsWithin(10000, [&] { stopped = graph.Stop(); })) << "Stop hung";
    stop.Join();
    EXPECT_EQ(stopped.load(), S_OK);
    EXPECT_EQ(kftest::ErrorEvents(graph.Events()), "");
}

}  // namespace
