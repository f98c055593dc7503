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
using kftest::FindPin;
using kftest::SourceAllocatorMode;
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

// ------------------------------------------------------------------------- the quality sink

// A quality sink whose Notify says that it has begun, waits to be let go, then takes a
// number from order as it returns.
class CBlockingQualitySink final : public IQualityControl {
public:
    explicit CBlockingQualitySink(std::atomic<int>& order) : m_order(order) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IQualityControl) {
            *ppv = static_cast<IQualityControl*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Notify(IBaseFilter*, Quality) override {
        ++calls;
        SetEvent(entered.Get());
        WaitForSingleObject(release.Get(), 10000);
        returnedAt = ++m_order;
        return S_OK;
    }
    STDMETHODIMP SetSink(IQualityControl*) override { return E_NOTIMPL; }

    kf::UniqueEvent entered = NewEvent();
    kf::UniqueEvent release = NewEvent();
    std::atomic<int> calls{0};
    std::atomic<int> returnedAt{0};

private:
    std::atomic<int>& m_order;
};

// The sink is not counted: SetSink(NULL) must not return while a Notify still calls it.
TEST(QualitySink, SetSinkToNullWaitsForTheMessageOnItsWay) {
    kftest::LiveObjectBaseline baseline;
    {
        ComPtr<CTestInPlace> filter(new CTestInPlace);  // passes messages upstream (S_FALSE)
        IBaseFilter* self = filter.Get();
        ComPtr<IQualityControl> output = As<IQualityControl>(FindPin(self, L"Out").Get());
        ComPtr<IQualityControl> input = As<IQualityControl>(FindPin(self, L"In").Get());
        ASSERT_TRUE(output && input);
        std::atomic<int> order{0};
        CBlockingQualitySink sink(order);
        ASSERT_EQ(input->SetSink(&sink), S_OK);

        const Quality q{Famine, 900, -20000, 4000000};
        HRESULT notified = E_PENDING;
        std::thread renderer([&] { notified = output->Notify(self, q); });
        ASSERT_EQ(WaitForSingleObject(sink.entered.Get(), 10000), WAIT_OBJECT_0);
        std::atomic<int> setSinkAt{0};
        std::thread host([&] {
            input->SetSink(nullptr);
            setSinkAt = ++order;
        });
        Sleep(200);
        EXPECT_EQ(setSinkAt.load(), 0) << "SetSink(NULL) returned while Notify was calling the sink";
        SetEvent(sink.release.Get());
        renderer.join();
        host.join();
        EXPECT_EQ(notified, S_OK);
        EXPECT_EQ(sink.returnedAt.load(), 1);
        EXPECT_EQ(setSinkAt.load(), 2);
        // The sink is gone: the next message goes upstream, where nothing is connected.
        EXPECT_EQ(output->Notify(self, q), VFW_E_NOT_FOUND);
        EXPECT_EQ(sink.calls.load(), 1);
    }
    EXPECT_TRUE(baseline.IsBack());
}

// ----------------------------------------------------------- pins relinked under a caller

constexpr DWORD kStressLimitMs = 60000;

// One thread links our output to a new sink and unlinks it, over and over, each sink freed
// after its round, while another thread asks our input what upstream would (the allocator
// requirements, which come from the output's peer) and sends it new segments (passed to that
// peer). Neither may reach a peer that is gone.
TEST(Relinking, OutputRelinkedWhileUpstreamAsksForRequirementsAndSendsSegments) {
    constexpr int kRounds = 100000;
    kftest::LiveObjectBaseline baseline;
    {
        ComPtr<CTestInPlace> filter(new CTestInPlace);
        IBaseFilter* self = filter.Get();
        ComPtr<IPin> out = FindPin(self, L"Out");
        ComPtr<IPin> in = FindPin(self, L"In");
        ComPtr<IMemInputPin> inMem = As<IMemInputPin>(in.Get());
        ASSERT_TRUE(out && in && inMem);
        const CMediaType type = kftest::MakeRgb24Type(kftest::MakeLayout(32, 16, false));

        std::atomic<bool> done{false};
        std::atomic<long> calls{0}, wrongRequirements{0}, wrongSegments{0};
        std::thread upstream([&] {
            while (!done) {
                ALLOCATOR_PROPERTIES props{};
                // The sink states no requirements, and with nothing connected there are none.
                if (inMem->GetAllocatorRequirements(&props) != E_NOTIMPL) ++wrongRequirements;
                if (in->NewSegment(0, 400000, 1.0) != S_OK) ++wrongSegments;
                ++calls;
            }
        });
        int rounds = 0;
        HRESULT failed = S_OK;
        const ULONGLONG start = GetTickCount64();
        for (; rounds < kRounds && failed == S_OK && GetTickCount64() - start < kStressLimitMs; ++rounds) {
            ComPtr<kftest::CTestSink> sink;
            failed = kftest::CTestSink::Create({}, sink);
            if (FAILED(failed)) break;
            ComPtr<IPin> sinkIn = FindPin(sink.Get(), L"In");
            failed = out->Connect(sinkIn.Get(), &type);
            if (failed == S_OK) failed = out->Disconnect();
            sinkIn->Disconnect();
        }
        done = true;
        upstream.join();
        std::printf("%d rounds, %ld calls from upstream\n", rounds, calls.load());
        EXPECT_EQ(failed, S_OK);
        EXPECT_EQ(rounds, kRounds) << "the time limit ended the run";
        EXPECT_GT(calls.load(), 0);
        EXPECT_EQ(wrongRequirements.load(), 0);
        EXPECT_EQ(wrongSegments.load(), 0);
    }
    EXPECT_TRUE(baseline.IsBack());
}

// An RGB24 type whose format block is the VIDEOINFOHEADER and then `bytes` of fill.
CMediaType PaddedType(size_t bytes, BYTE fill) {
    CMediaType type = kftest::MakeRgb24Type(kftest::MakeLayout(32, 16, false));
    std::vector<BYTE> format(sizeof(VIDEOINFOHEADER) + bytes, fill);
    std::memcpy(format.data(), type.Format(), sizeof(VIDEOINFOHEADER));
    type.SetFormat(format.data(), static_cast<ULONG>(format.size()));
    return type;
}

// The copying transform's output answers QueryAccept and enumeration from the input's type. One
// thread relinks the input with two types in turn (large format blocks of different fill) while
// another asks the output: every type it hands out must be one of the two, whole.
TEST(Relinking, CopyTransformOutputReadsTheInputTypeWhileTheInputIsRelinked) {
    constexpr int kRounds = 3000;
    kftest::LiveObjectBaseline baseline;
    {
        ComPtr<kftest::CTestCopy> copy(new kftest::CTestCopy);
        IBaseFilter* self = copy.Get();
        ComPtr<IPin> out = FindPin(self, L"Out");
        ComPtr<IPin> in = FindPin(self, L"In");
        ComPtr<kftest::CTestSource> source;
        ASSERT_EQ(kftest::CTestSource::Create({}, source), S_OK);
        ComPtr<IPin> connector = FindPin(source.Get(), L"Out");  // only ever asked its direction
        ASSERT_TRUE(out && in && connector);
        const CMediaType types[2] = {PaddedType(256 * 1024, 0x11), PaddedType(256 * 1024, 0x22)};

        std::atomic<bool> done{false};
        std::atomic<long> asked{0}, enumerated{0}, torn{0}, wrongAnswers{0};
        std::thread downstream([&] {
            while (!done) {
                const HRESULT accepted = out->QueryAccept(&types[0]);
                if (accepted != S_OK && accepted != S_FALSE) ++wrongAnswers;
                ComPtr<IEnumMediaTypes> e;
                if (out->EnumMediaTypes(e.Put()) == S_OK) {
                    AM_MEDIA_TYPE* next = nullptr;
                    ULONG fetched = 0;
                    if (e->Next(1, &next, &fetched) == S_OK && fetched == 1 && next) {
                        const CMediaType got(*next);
                        if (!(got == types[0]) && !(got == types[1])) ++torn;
                        ++enumerated;
                        DeleteMediaType(next);
                    }
                }
                ++asked;
            }
        });
        int rounds = 0;
        HRESULT failed = S_OK;
        const ULONGLONG start = GetTickCount64();
        for (; rounds < kRounds && failed == S_OK && GetTickCount64() - start < kStressLimitMs; ++rounds) {
            failed = in->ReceiveConnection(connector.Get(), &types[rounds % 2]);
            if (failed == S_OK) failed = in->Disconnect();
        }
        done = true;
        downstream.join();
        std::printf("%d rounds, %ld questions, %ld types enumerated\n", rounds, asked.load(), enumerated.load());
        EXPECT_EQ(failed, S_OK);
        EXPECT_EQ(rounds, kRounds) << "the time limit ended the run";
        EXPECT_GT(asked.load(), 0);
        EXPECT_EQ(torn.load(), 0) << "types read while the input's type was being freed";
        EXPECT_EQ(wrongAnswers.load(), 0);
    }
    EXPECT_TRUE(baseline.IsBack());
}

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

HRESULT TakeBuffer(IMemAllocator* allocator) {
    ComPtr<IMediaSample> sample;
    return allocator->GetBuffer(sample.Put(), nullptr, nullptr, AM_GBF_NOWAIT);
}

// Paused or running, the buffers in use are committed: a new allocator is refused, and the
// copy's own buffers, committed when the filter paused, are decommitted when it stops.
TEST_F(ThreadsGraph, NotifyAllocatorIsRefusedUnlessStopped) {
    kftest::SourceConfig config;
    config.allocator = SourceAllocatorMode::OwnReadOnly;  // the copy path, into the sink's buffers
    Make(config);
    ASSERT_EQ(graph.Build(source.Get(), {Filter()}, sink.Get()), S_OK);
    ASSERT_TRUE(filter->UsingDifferentAllocators());
    ComPtr<IMemInputPin> input = Input();
    ComPtr<IMemAllocator> upstream, own = AllocatorOf(sink.Get());
    ASSERT_EQ(input->GetAllocator(upstream.Put()), S_OK);
    ASSERT_TRUE(own && upstream);

    ASSERT_TRUE(SUCCEEDED(graph.Pause()));
    EXPECT_EQ(input->NotifyAllocator(upstream.Get(), FALSE), VFW_E_WRONG_STATE);
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    EXPECT_EQ(input->NotifyAllocator(upstream.Get(), FALSE), VFW_E_WRONG_STATE);
    EXPECT_TRUE(filter->UsingDifferentAllocators());
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(TakeBuffer(own.Get()), VFW_E_NOT_COMMITTED) << "our copy buffers stayed committed";
    // Stopped, it is taken.
    EXPECT_EQ(input->NotifyAllocator(upstream.Get(), TRUE), S_OK);
}

// A host stops our filter alone, upstream still paused, and unlinks one of its pins: upstream's
// buffers stay committed, whichever pin it is and whether or not the samples are copied.
TEST_F(ThreadsGraph, UnlinkingAPinOfAStoppedFilterLeavesUpstreamsBuffersCommitted) {
    struct Case {
        const char* what;
        SourceAllocatorMode allocator;
        const wchar_t* pin;
    };
    const Case cases[] = {
        {"in place, output unlinked", SourceAllocatorMode::Own, L"Out"},
        {"in place, input unlinked", SourceAllocatorMode::Own, L"In"},
        {"copied, output unlinked", SourceAllocatorMode::OwnReadOnly, L"Out"},
        {"copied, input unlinked", SourceAllocatorMode::OwnReadOnly, L"In"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kftest::SourceConfig config;
        config.allocator = c.allocator;
        Make(config);
        ASSERT_EQ(graph.Build(source.Get(), {Filter()}, sink.Get()), S_OK);
        ComPtr<IMemAllocator> upstream;
        ASSERT_EQ(Input()->GetAllocator(upstream.Put()), S_OK);
        ASSERT_TRUE(SUCCEEDED(graph.Pause()));
        ASSERT_EQ(TakeBuffer(upstream.Get()), S_OK);
        ASSERT_EQ(Filter()->Stop(), S_OK);
        ASSERT_EQ(FindPin(Filter(), c.pin)->Disconnect(), S_OK);
        EXPECT_EQ(TakeBuffer(upstream.Get()), S_OK) << "unlinking our pin decommitted upstream's buffers";
        upstream.Reset();
        ASSERT_EQ(graph.Stop(), S_OK);
        Reset();
    }
}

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
    ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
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

// Our output's buffers are committed before our input admits a sample: one that arrives from
// another thread while the commit is failing is refused as from a stopped filter.
TEST_F(ThreadsGraph, ASampleArrivingWhileTheOutputCommitFailsMeetsAStoppedFilter) {
    ComPtr<IMemAllocator> guarded;
    ASSERT_EQ(kftest::CreateGuardedAllocator(kftest::AllocatorRole::Sink, guarded), S_OK);
    ComPtr<kftest::CCommitFailingAllocator> failing(new kftest::CCommitFailingAllocator(guarded));
    failing->failCommit = true;
    failing->holdCommit = true;
    kftest::SinkConfig sinkConfig;
    sinkConfig.offeredAllocator = ComPtr<IMemAllocator>(failing.Get());
    kftest::SourceConfig config;
    config.allocator = SourceAllocatorMode::OwnReadOnly;  // the copy path, into the sink's buffers
    Make(config, true, sinkConfig);
    ASSERT_EQ(graph.Build(source.Get(), {Filter()}, sink.Get()), S_OK);
    ASSERT_TRUE(filter->UsingDifferentAllocators());
    ComPtr<IMemInputPin> input = Input();
    ComPtr<IMemAllocator> upstream;
    ASSERT_EQ(input->GetAllocator(upstream.Put()), S_OK);
    ASSERT_EQ(upstream->Commit(), S_OK);
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(upstream->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);

    HRESULT paused = E_PENDING;
    std::thread host([&] { paused = Filter()->Pause(); });
    ASSERT_EQ(WaitForSingleObject(failing->entered.Get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(input->Receive(sample.Get()), VFW_E_WRONG_STATE);
    SetEvent(failing->release.Get());
    host.join();
    EXPECT_EQ(paused, E_OUTOFMEMORY);
    EXPECT_EQ(input->Receive(sample.Get()), VFW_E_WRONG_STATE);
    EXPECT_EQ(filter->transformCalls.load(), 0);
    sample.Reset();
    upstream->Decommit();
}

// ------------------------------------------------------------------------- the leaf locks

// A graph that is only asked for its event sink, and while it is asked, checks that another
// thread can read the filter's info (which takes the info lock) at once.
class CProbingGraph final : public IFilterGraph {
public:
    explicit CProbingGraph(IBaseFilter* filter) : m_filter(filter) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
            *ppv = static_cast<IFilterGraph*>(this);
            return S_OK;
        }
        ++asked;
        if (!probes.ReturnsWithin(2000, [this] {
                FILTER_INFO info{};
                if (SUCCEEDED(m_filter->QueryFilterInfo(&info)) && info.pGraph) info.pGraph->Release();
            }))
            ++blocked;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

    std::atomic<int> asked{0};
    std::atomic<int> blocked{0};
    Probes probes;

private:
    IBaseFilter* const m_filter;
};

// A type's pUnk that, on the test's thread, checks at each AddRef and Release that another
// thread can ask the pin for its peer (which takes the connection lock) at once.
class CProbingUnknown final : public IUnknown {
public:
    explicit CProbingUnknown(IPin* pin) : m_pin(pin), m_thread(GetCurrentThreadId()) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = riid == IID_IUnknown ? static_cast<IUnknown*>(this) : nullptr;
        if (*ppv) AddRef();
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return Probe(++m_count); }
    STDMETHODIMP_(ULONG) Release() override { return Probe(--m_count); }

    std::atomic<int> probed{0};
    std::atomic<int> blocked{0};
    Probes probes;

private:
    ULONG Probe(LONG count) {
        if (GetCurrentThreadId() == m_thread) {
            ++probed;
            if (!probes.ReturnsWithin(2000, [this] {
                    ComPtr<IPin> peer;
                    m_pin->ConnectedTo(peer.Put());
                }))
                ++blocked;
        }
        return static_cast<ULONG>(count);
    }
    IPin* const m_pin;
    const DWORD m_thread;
    std::atomic<LONG> m_count{1};
};

TEST(LeafLocks, JoiningAGraphAsksForTheEventSinkOutsideTheInfoLock) {
    kftest::LiveObjectBaseline baseline;
    {
        ComPtr<CTestInPlace> filter(new CTestInPlace);
        CProbingGraph graph(filter.Get());
        ASSERT_EQ(filter->JoinFilterGraph(&graph, L"probed"), S_OK);
        graph.probes.Join();
        EXPECT_EQ(graph.asked.load(), 1);
        EXPECT_EQ(graph.blocked.load(), 0) << "QueryInterface on the graph ran under the info lock";
        EXPECT_EQ(filter->NotifyEvent(EC_COMPLETE, 0, 0), E_NOTIMPL);  // no event sink
        ASSERT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
    }
    EXPECT_TRUE(baseline.IsBack());
}

TEST(LeafLocks, TheConnectionTypesReferenceIsCountedOutsideTheConnectionLock) {
    kftest::LiveObjectBaseline baseline;
    {
        ComPtr<CTestInPlace> filter(new CTestInPlace);
        ComPtr<IPin> in = FindPin(filter.Get(), L"In");
        ComPtr<kftest::CTestSource> source;
        ASSERT_EQ(kftest::CTestSource::Create({}, source), S_OK);
        ComPtr<IPin> connector = FindPin(source.Get(), L"Out");
        CProbingUnknown unk(in.Get());
        CMediaType type = kftest::MakeRgb24Type(kftest::MakeLayout(32, 16, false));
        type.pUnk = &unk;
        unk.AddRef();  // the type's own reference
        ASSERT_EQ(in->ReceiveConnection(connector.Get(), &type), S_OK);
        AM_MEDIA_TYPE copy{};
        ASSERT_EQ(in->ConnectionMediaType(&copy), S_OK);
        EXPECT_EQ(copy.pUnk, &unk);
        FreeMediaType(copy);
        ASSERT_EQ(in->Disconnect(), S_OK);
        unk.probes.Join();
        EXPECT_GT(unk.probed.load(), 4);
        EXPECT_EQ(unk.blocked.load(), 0) << "pUnk's AddRef or Release ran under the connection lock";
    }
    EXPECT_TRUE(baseline.IsBack());
}

}  // namespace
