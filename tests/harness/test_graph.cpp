// TestGraph: the system filter graph manager with the test filters, connected in a chain and
// driven through IMediaControl, IMediaEvent and IMediaSeeking.
#include "harness.h"
#include <cstdio>
#include <string>

namespace kftest {

namespace {

// The widest result is "0x", eight digits and the terminator, 11 characters, so the 16-byte buffer
// never truncates. WaitForCompletion also formats event codes with it.
std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// The pin with the given id, else the first pin of that direction.
HRESULT FindPin(IBaseFilter* filter, const wchar_t* id, PIN_DIRECTION direction, kf::ComPtr<IPin>& out) {
    if (!filter) return E_POINTER;
    // A success code alone is not enough: the pin must be there too. Anything else falls through
    // to the search by direction, which serves filters whose pins have other ids.
    if (SUCCEEDED(filter->FindPin(id, out.Put())) && out) return S_OK;
    kf::ComPtr<IEnumPins> pins;
    KF_RETURN_IF_FAILED(filter->EnumPins(pins.Put()));
    kf::ComPtr<IPin> pin;
    // Asking for one pin at a time is what allows the null fetched count.
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_DIRECTION dir;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == direction) {
            out = std::move(pin);
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

// The harness's sinks among the graph's filters.
std::vector<kf::ComPtr<CTestSink>> TestSinks(IFilterGraph* graph) {
    std::vector<kf::ComPtr<CTestSink>> sinks;
    kf::ComPtr<IEnumFilters> list;
    // Without a graph the list is empty rather than an error, so MarkPassStart can be called at
    // any time.
    if (!graph || FAILED(graph->EnumFilters(list.Put())) || !list) return sinks;
    kf::ComPtr<IBaseFilter> filter;
    while (list->Next(1, filter.Put(), nullptr) == S_OK) {
        CLSID clsid{};
        // The class identifier is ours alone, so the object is a CTestSink of this module.
        if (SUCCEEDED(filter->GetClassID(&clsid)) && clsid == CTestSink::ClassId())
            sinks.emplace_back(static_cast<CTestSink*>(filter.Get()));
    }
    return sinks;
}

}  // namespace

TestGraph::~TestGraph() { Release(); }

HRESULT TestGraph::Create() {
    // m_graph is assigned last, so when it is set the other three interfaces were obtained too. A
    // call that failed part way leaves it empty, and the next call starts over.
    if (m_graph) return S_OK;
    kf::ComPtr<IGraphBuilder> graph;
    KF_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()));
    KF_RETURN_IF_FAILED(graph.As(m_control));
    KF_RETURN_IF_FAILED(graph.As(m_seeking));
    // mingw-w64 declares no __uuidof for IMediaEvent, so this one is asked for by its IID.
    KF_RETURN_IF_FAILED(graph->QueryInterface(IID_IMediaEvent, m_events.PutVoid()));
    m_graph = std::move(graph);
    return S_OK;
}

HRESULT TestGraph::Add(IBaseFilter* filter, const wchar_t* name) {
    if (!filter) return E_POINTER;
    KF_RETURN_IF_FAILED(Create());
    return m_graph->AddFilter(filter, name);
}

// Unlike Add, this does not make the graph, and both filters must already be in it. A null filter
// comes back as E_POINTER from FindPin. ConnectDirect puts no converter between the pins, so a
// type the two filters cannot agree on fails here instead of being hidden by an extra filter.
HRESULT TestGraph::Connect(IBaseFilter* upstream, IBaseFilter* downstream) {
    if (!m_graph) return E_UNEXPECTED;
    kf::ComPtr<IPin> out, in;
    KF_RETURN_IF_FAILED(FindPin(upstream, L"Out", PINDIR_OUTPUT, out));
    KF_RETURN_IF_FAILED(FindPin(downstream, L"In", PINDIR_INPUT, in));
    return m_graph->ConnectDirect(out.Get(), in.Get(), nullptr);
}

HRESULT TestGraph::Build(IBaseFilter* source, std::initializer_list<IBaseFilter*> middle, IBaseFilter* sink) {
    // The explicit vector selects the other overload; passing the list on would call this one
    // again.
    return Build(source, std::vector<IBaseFilter*>(middle), sink);
}

HRESULT TestGraph::Build(IBaseFilter* source, const std::vector<IBaseFilter*>& middle, IBaseFilter* sink) {
    // Clears the link of an earlier Build. If Build fails and this is still -1, adding a filter
    // failed, not connecting one.
    m_failedLink = -1;
    std::vector<IBaseFilter*> chain;
    chain.push_back(source);
    chain.insert(chain.end(), middle.begin(), middle.end());
    chain.push_back(sink);
    // Every filter is added before the first connection, because the graph only connects pins of
    // filters it holds. With two middle filters the names are Source, Filter 1, Filter 2 and Sink.
    for (size_t i = 0; i < chain.size(); ++i) {
        const std::wstring name = i == 0                  ? L"Source"
                                  : i + 1 == chain.size() ? L"Sink"
                                                          : L"Filter " + std::to_wstring(i);
        KF_RETURN_IF_FAILED(Add(chain[i], name.c_str()));
    }
    // Links are made from the source downwards; with one middle filter, link 0 is source to filter
    // and link 1 is filter to sink. A failure leaves the filters and the earlier links in place
    // until Release.
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        const HRESULT hr = Connect(chain[i], chain[i + 1]);
        if (FAILED(hr)) {
            m_failedLink = static_cast<int>(i);
            return hr;
        }
    }
    return S_OK;
}

HRESULT TestGraph::Run() { return m_control ? m_control->Run() : E_UNEXPECTED; }
HRESULT TestGraph::Pause() { return m_control ? m_control->Pause() : E_UNEXPECTED; }
HRESULT TestGraph::Stop() {
    if (!m_control) return E_UNEXPECTED;
    const HRESULT hr = m_control->Stop();
    // Marked after the stop, so that an end of stream arriving while the graph stops still counts
    // for the old pass.
    MarkPassStart();
    return hr;
}

// Run sets no new mark: the pass is measured from the last Stop or Seek, or from zero on a graph
// that has had neither.
testing::AssertionResult TestGraph::RunToCompletion(DWORD timeoutMs) {
    const HRESULT hr = Run();
    if (FAILED(hr)) return testing::AssertionFailure() << "IMediaControl::Run failed: " << Hex(hr);
    return WaitForCompletion(timeoutMs);
}

void TestGraph::MarkPassStart() {
    m_passStart.clear();
    for (kf::ComPtr<CTestSink>& sink : TestSinks(m_graph.Get())) {
        const int count = sink->CompletionCount();
        m_passStart.emplace_back(std::move(sink), count);
    }
}

// Wine's IMediaEvent::WaitForCompletion answers at once once the graph has completed a pass,
// even after a seek or a new run has started another; so the sinks' own ends of stream say
// when this pass is over, and the graph is asked only then.
testing::AssertionResult TestGraph::WaitForCompletion(DWORD timeoutMs) {
    if (!m_events) return testing::AssertionFailure() << "no graph";
    // One deadline covers all the waits below: if a sink takes 12000 of 30000 ms, the next wait
    // gets at most 18000.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    const auto left = [deadline] {
        const ULONGLONG now = GetTickCount64();
        // The comparison comes first because the unsigned subtraction would wrap to a huge wait
        // once the deadline has passed.
        return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    };
    for (const kf::ComPtr<CTestSink>& sink : TestSinks(m_graph.Get())) {
        // A sink without a mark counts from its creation. One marked at 2 completions is waited on
        // until its third.
        int start = 0;
        for (const auto& mark : m_passStart)
            if (mark.first.Get() == sink.Get()) start = mark.second;
        if (!sink->WaitForCompletionCount(start + 1, left()))
            return testing::AssertionFailure() << "no end of stream at the sink within " << timeoutMs << " ms";
    }
    long code = 0;
    // E_ABORT is how this call reports a timeout, so it is told apart from other failures.
    const HRESULT hr = m_events->WaitForCompletion(static_cast<long>(left()), &code);
    if (hr == E_ABORT) return testing::AssertionFailure() << "no EC_COMPLETE within " << timeoutMs << " ms";
    if (FAILED(hr)) return testing::AssertionFailure() << "IMediaEvent::WaitForCompletion failed: " << Hex(hr);
    if (code != EC_COMPLETE)
        return testing::AssertionFailure()
               << "the graph completed with event " << Hex(code) << " instead of EC_COMPLETE";
    return testing::AssertionSuccess();
}

testing::AssertionResult TestGraph::RunPastRefusedSample(CTestSource* source, HRESULT refusal, int resumeFrame,
                                                         DWORD timeoutMs) {
    const HRESULT hr = Run();
    if (FAILED(hr)) return testing::AssertionFailure() << "IMediaControl::Run failed: " << Hex(hr);
    if (!WaitUntil([source] { return source->LastDeliverResult() != S_OK; }, timeoutMs))
        return testing::AssertionFailure() << "no sample was refused within " << timeoutMs << " ms";
    if (source->LastDeliverResult() != refusal)
        return testing::AssertionFailure()
               << "the refusal was " << Hex(source->LastDeliverResult()) << ", not " << Hex(refusal);
    // The seek marks a new pass and restarts the source. Frame 3 at the default duration of 400000
    // gives position 1200000, which is 120 ms.
    const HRESULT seek = Seek(resumeFrame * source->Config().frameDuration);
    if (FAILED(seek)) return testing::AssertionFailure() << "the seek failed: " << Hex(seek);
    return WaitForCompletion(timeoutMs);
}

testing::AssertionResult StreamAcrossTypeChange(TestGraph& graph, CTestSource* source, IBaseFilter* filter,
                                                const TypeChange& change, std::vector<LONGLONG>& frames) {
    // The question below has to be put to an active filter, and pausing makes it so before the
    // graph runs.
    const HRESULT paused = graph.Pause();
    if (FAILED(paused)) return testing::AssertionFailure() << "IMediaControl::Pause failed: " << Hex(paused);
    const kf::ComPtr<IPin> input = FindPin(filter, L"In");
    if (!input) return testing::AssertionFailure() << "the filter has no pin In";
    const HRESULT answer = input->QueryAccept(&change.type);
    if (answer != (change.accepted ? S_OK : S_FALSE))
        return testing::AssertionFailure() << "QueryAccept gave " << Hex(answer);
    const int typed = source->Config().attachedTypeFrame;
    const testing::AssertionResult streamed = change.accepted
                                                  ? graph.RunToCompletion()
                                                  : graph.RunPastRefusedSample(source, VFW_E_INVALIDMEDIATYPE,
                                                                               typed + 1);
    if (!streamed) return streamed;
    // This empties the event queue, so a caller finds none of these events there afterwards.
    const std::string errors = ErrorEvents(graph.Events());
    if (!errors.empty()) return testing::AssertionFailure() << "error events: " << errors;
    // The list is replaced only on success. With four frames and a refused type on frame 2 it
    // becomes 0, 1, 3.
    frames.clear();
    for (int f = 0; f < source->Config().frameCount; ++f)
        if (change.accepted || f != typed) frames.push_back(f);
    return testing::AssertionSuccess();
}

HRESULT TestGraph::Seek(REFERENCE_TIME current) {
    if (!m_seeking) return E_UNEXPECTED;
    // Marked before the seek, because a short pass can reach its end of stream before SetPositions
    // returns; a later mark would include that end and the wait would time out.
    MarkPassStart();
    // The stop position is left alone, so one set by an earlier two-argument Seek still applies.
    return m_seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

HRESULT TestGraph::Seek(REFERENCE_TIME current, REFERENCE_TIME stop) {
    if (!m_seeking) return E_UNEXPECTED;
    MarkPassStart();
    return m_seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning);
}

void RemoveAllFilters(IFilterGraph* graph) {
    // Collect first: removing a filter while enumerating puts the enumeration out of sync.
    std::vector<kf::ComPtr<IBaseFilter>> filters;
    kf::ComPtr<IEnumFilters> list;
    if (SUCCEEDED(graph->EnumFilters(list.Put())) && list) {
        kf::ComPtr<IBaseFilter> filter;
        while (list->Next(1, filter.Put(), nullptr) == S_OK) filters.push_back(std::move(filter));
    }
    // The collected references keep each filter alive until its removal has finished.
    for (const kf::ComPtr<IBaseFilter>& f : filters) graph->RemoveFilter(f.Get());
}

bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const ULONGLONG start = GetTickCount64();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (GetTickCount64() - start > timeoutMs) return false;
        Sleep(1);
    }
    return true;
}

kf::ComPtr<IPin> FindPin(IBaseFilter* filter, const wchar_t* id) {
    kf::ComPtr<IPin> pin;
    // The result is dropped because an empty pointer already tells the caller there is no such
    // pin. The filter itself must not be null.
    filter->FindPin(id, pin.Put());
    return pin;
}

std::string ErrorEvents(IMediaEvent* events) {
    std::string found;
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // A timeout of 0 makes GetEvent return at once when the queue is empty, which ends the loop.
    while (events && events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        if (code == EC_ERRORABORT || code == EC_ERRORABORTEX || code == EC_STREAM_ERROR_STOPPED ||
            code == EC_STREAM_ERROR_STILLPLAYING || code == EC_ERROR_STILLPLAYING) {
            char text[64];
            std::snprintf(text, sizeof(text), "event 0x%lx (0x%08lx) ", static_cast<unsigned long>(code),
                          static_cast<unsigned long>(p1));
            found += text;
        }
        // Every event taken must be freed, reported or not, since its parameters may own strings
        // or references; p1 is read before this.
        events->FreeEventParams(code, p1, p2);
    }
    return found;
}

// The marks go first because they hold references to the sinks. The control interface is stopped
// directly, since TestGraph::Stop would mark again and take new ones. Filters are removed only
// after the graph has stopped, and a second call finds every pointer empty.
void TestGraph::Release() {
    m_passStart.clear();
    if (m_control) m_control->Stop();
    if (m_graph) RemoveAllFilters(m_graph.Get());
    m_events.Reset();
    m_seeking.Reset();
    m_control.Reset();
    m_graph.Reset();
}

}  // namespace kftest
