// CTestSink: the recording renderer of the graph tests. Its input pin offers a guard-paged
// allocator upstream, hands every sample it receives to the test's check if there is one,
// copies it out with its flags and times unless told to keep nothing, counts
// flushes, segments and ends of stream and reports EC_COMPLETE to the graph. The filter
// forwards seeking to the pin upstream and sends quality messages there on request.
#include "harness.h"
#include "handles.h"
#include "input_pin.h"
#include "seeking_passthru.h"
#include "video_type.h"
#include <condition_variable>
#include <mutex>

namespace kftest {

namespace {
const CLSID CLSID_KfTestSink = {0x301463b3, 0x7937, 0x4d0a, {0x9e, 0x6f, 0xd0, 0x82, 0xf4, 0x41, 0xde, 0xa5}};

// A type passes only when Rgb24VideoInfo finds a video header in it and that header says BI_RGB; a
// null header refuses the type instead of being read.
bool IsRgb24Video(const CMediaType& mt) {
    const VIDEOINFOHEADER* vih = kf::Rgb24VideoInfo(mt);
    return vih && vih->bmiHeader.biCompression == BI_RGB;
}
}  // namespace

// The framework's seeking pass-through, answered upstream of the sink's input pin, but with
// the filter's identity: the sink exposes it on the filter, as renderers do.
class CSinkSeeking final : public CSeekingPassThru {
public:
    // The owner pointer takes no reference. The sink owns this object through m_seeking, so a
    // counted pointer back would form a cycle and the sink would never be destroyed.
    CSinkSeeking(CTestSink* sink, CBasePin* input) : CSeekingPassThru(input, input), m_owner(sink->GetOwner()) {}
    // Identity and lifetime both go to the filter: a client holding only IMediaSeeking keeps the
    // sink alive and can query back to its other interfaces.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return m_owner->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }

private:
    IUnknown* const m_owner;
};

class CTestSinkPin : public CBaseInputPin, public QuarantinedObject {
public:
    // The pin is built on the filter's own lock, so m_pLock here and in CTestSink is the same
    // lock.
    explicit CTestSinkPin(CTestSink* filter)
        : CBaseInputPin(filter, &filter->m_filterLock, L"Input", L"In"), m_sink(filter) {}

    HRESULT CheckMediaType(const CMediaType* pmt) override {
        if (!pmt) return E_POINTER;
        return m_sink->m_config.acceptAnyType || IsRgb24Video(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    // Our own allocator is offered, so samples copied upstream also end at a guard page.
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override {
        if (!ppAllocator) return E_POINTER;
        *ppAllocator = nullptr;
        const auto lock = m_pLock->Hold();
        // A configured allocator wins. Otherwise one is created on the first call and kept, so
        // repeated calls during negotiation return the same object.
        if (m_sink->m_config.offeredAllocator) return m_sink->m_config.offeredAllocator.CopyTo(ppAllocator);
        if (!m_ownAllocator) KF_RETURN_IF_FAILED(CreateGuardedAllocator(AllocatorRole::Sink, m_ownAllocator));
        return m_ownAllocator.CopyTo(ppAllocator);
    }

    STDMETHODIMP Receive(IMediaSample* pSample) override {
        const HRESULT hr = CBaseInputPin::Receive(pSample);
        // S_FALSE leaves here as well as the failures, so a sample the base class turns away is
        // neither checked nor counted.
        if (hr != S_OK) return hr;
        // The check runs before the count rises, so a test woken by WaitForSamples knows that the
        // check has finished for the samples it counted. It also runs outside m_mutex, which is
        // not recursive; a check may therefore call the sink's getters.
        if (m_sink->m_config.check) m_sink->m_config.check(pSample);
        const bool keep = m_sink->m_config.keepSamples;
        SampleRecord record;
        // The bytes are copied before m_mutex is taken, so a large frame does not hold up the
        // readers. With keepSamples off the record is skipped, but m_received still rises and
        // waiting works as before.
        if (keep) record = RecordOf(pSample);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (keep) m_samples.push_back(std::move(record));
            ++m_received;
        }
        m_changed.notify_all();
        return S_OK;
    }

    static SampleRecord RecordOf(IMediaSample* pSample) {
        SampleRecord record;
        BYTE* data = nullptr;
        record.actualLength = pSample->GetActualDataLength();
        record.bufferSize = pSample->GetSize();
        // A failed or null pointer, or a length outside 1 to bufferSize, leaves bytes empty; the
        // lengths are recorded all the same, so a test can see the bad value.
        if (SUCCEEDED(pSample->GetPointer(&data)) && data && record.actualLength > 0 &&
            record.actualLength <= record.bufferSize)
            record.bytes.assign(data, data + record.actualLength);
        record.discontinuity = pSample->IsDiscontinuity() == S_OK;
        record.syncPoint = pSample->IsSyncPoint() == S_OK;
        // The result is stored beside the times because success has more than one form:
        // VFW_S_NO_STOP_TIME, for one, means that only the start is valid.
        record.timeResult = pSample->GetTime(&record.start, &record.stop);
        record.mediaTimeResult = pSample->GetMediaTime(&record.mediaStart, &record.mediaStop);
        record.origin = OriginOf(pSample);
        kf::UniqueMediaType attached;
        // S_OK means a type is attached; S_FALSE, the usual answer, means none. The record takes
        // its own copy, which outlives the sample's.
        if (pSample->GetMediaType(attached.Put()) == S_OK && attached) {
            record.typeAttached = true;
            record.attachedType = *attached.Get();
        }
        // The probe uses the buffer size, not the valid length: a sample with 133 valid bytes in a
        // buffer of 140 must have its guard page at byte 140.
        record.guardedEnd = data && record.bufferSize > 0 &&
                            IsFollowedByNoAccessPage(data, static_cast<size_t>(record.bufferSize));
        return record;
    }

    STDMETHODIMP EndOfStream() override {
        // An end of stream during a flush, or while the pin is inactive, is not counted and sends
        // no EC_COMPLETE.
        if (IsFlushing()) return S_FALSE;
        if (!m_bActive.load()) return VFW_E_WRONG_STATE;
        // The graph hears of it first: whoever waits for the count may then ask the graph.
        m_sink->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_sink)));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Both counters rise together, but ClearRecords resets only the first; the second
            // gives a total since the sink was made.
            ++m_endOfStream;
            ++m_completions;
        }
        m_changed.notify_all();
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override {
        // The base call comes first and m_mutex is taken after it returns, so the lock is not held
        // across framework code. EndFlush and NewSegment do the same.
        CBaseInputPin::BeginFlush();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_beginFlush;
        return S_OK;
    }
    STDMETHODIMP EndFlush() override {
        CBaseInputPin::EndFlush();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_endFlush;
        return S_OK;
    }
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
        CBaseInputPin::NewSegment(tStart, tStop, dRate);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_segments.push_back(SegmentRecord{tStart, tStop, dRate});
        return S_OK;
    }

    CTestSink* const m_sink;
    // Created by GetAllocator under the filter lock and kept for the life of the pin.
    kf::ComPtr<IMemAllocator> m_ownAllocator;

    // The recordings, under m_mutex; m_changed wakes waiters on each sample and end of stream.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SampleRecord> m_samples;
    size_t m_received = 0;  // samples since the last ClearRecords, kept or not
    std::vector<SegmentRecord> m_segments;
    int m_endOfStream = 0;
    int m_completions = 0;  // never cleared
    int m_beginFlush = 0;
    int m_endFlush = 0;
};

CTestSink::CTestSink(const SinkConfig& config)
    : CBaseFilter(nullptr, &m_filterLock, CLSID_KfTestSink), m_config(config) {}

CTestSink::~CTestSink() {
    // The seeking object was built on the pin, so it goes first, whatever the order in which the
    // members are declared.
    m_seeking.reset();
    m_pin.reset();
}

// Builds the filter, then the pin, then the seeking object, each needing the one before it. If a
// step fails, the local pointer releases what was made so far and out stays empty.
HRESULT CTestSink::Create(const SinkConfig& config, kf::ComPtr<CTestSink>& out) {
    out.Reset();
    kf::ComPtr<CTestSink> sink(new (std::nothrow) CTestSink(config));
    if (!sink) return E_OUTOFMEMORY;
    sink->m_pin.reset(new (std::nothrow) CTestSinkPin(sink.Get()));
    if (!sink->m_pin) return E_OUTOFMEMORY;
    sink->m_seeking.reset(new (std::nothrow) CSinkSeeking(sink.Get(), sink->m_pin.get()));
    if (!sink->m_seeking) return E_OUTOFMEMORY;
    out = std::move(sink);
    return S_OK;
}

STDMETHODIMP CTestSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The casts pick the right base of the seeking object, which carries both interfaces. Its
    // AddRef forwards to the filter, so the reference handed out counts on the sink.
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(m_seeking.get()), ppv);
    if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(m_seeking.get()), ppv);
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CTestSink::GetPin(int n) { return n == 0 ? m_pin.get() : nullptr; }

// Returns a copy made under the lock, so samples that arrive later do not change what the caller
// holds.
std::vector<SampleRecord> CTestSink::Samples() const {
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    return m_pin->m_samples;
}
size_t CTestSink::SampleCount() const {
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    return m_pin->m_received;
}
std::vector<SegmentRecord> CTestSink::Segments() const {
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    return m_pin->m_segments;
}
int CTestSink::EndOfStreamCount() const {
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    return m_pin->m_endOfStream;
}
int CTestSink::BeginFlushCount() const {
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    return m_pin->m_beginFlush;
}
int CTestSink::EndFlushCount() const {
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    return m_pin->m_endFlush;
}
// Also sets the counts behind WaitForSamples and WaitForEndOfStream back to zero, so after it they
// wait for new events. m_completions is left alone on purpose of its own waiters, who count from
// the sink's creation.
void CTestSink::ClearRecords() {
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    m_pin->m_samples.clear();
    m_pin->m_segments.clear();
    m_pin->m_received = 0;
    m_pin->m_endOfStream = m_pin->m_beginFlush = m_pin->m_endFlush = 0;
}
bool CTestSink::WaitForSamples(size_t count, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(m_pin->m_mutex);
    // The predicate is tested before sleeping and again at the timeout: a count already reached
    // returns true at once, and a timeout of 0 is a plain poll.
    return m_pin->m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return m_pin->m_received >= count; });
}
bool CTestSink::WaitForEndOfStream(int count, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(m_pin->m_mutex);
    return m_pin->m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return m_pin->m_endOfStream >= count; });
}

const CLSID& CTestSink::ClassId() { return CLSID_KfTestSink; }
int CTestSink::CompletionCount() const {
    std::lock_guard<std::mutex> lock(m_pin->m_mutex);
    return m_pin->m_completions;
}
// The count is a total over the sink's life: after one completed run, waiting for the next means
// waiting for 2, even if ClearRecords was called between.
bool CTestSink::WaitForCompletionCount(int count, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(m_pin->m_mutex);
    return m_pin->m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return m_pin->m_completions >= count; });
}

CMediaType CTestSink::ConnectedType() const {
    const auto lock = m_pLock->Hold();
    // Without a connection the result is an empty type, whose IsValid is false.
    return m_pin->IsConnected() ? m_pin->CurrentMediaType() : CMediaType();
}

HRESULT CTestSink::SendQuality(const Quality& q) {
    kf::ComPtr<IQualityControl> upstream;
    {
        // The peer is looked up under the filter lock, since a disconnect could clear it. The
        // counted interface pointer then lets Notify run after the lock is dropped, so upstream
        // code that takes its own locks cannot deadlock against this one.
        const auto lock = m_pLock->Hold();
        IPin* peer = m_pin->GetConnected();
        if (!peer) return VFW_E_NOT_CONNECTED;
        if (FAILED(peer->QueryInterface(IID_IQualityControl, upstream.PutVoid())) || !upstream) return E_NOINTERFACE;
    }
    // The sink names itself as the sender; a filter in between may replace that with its own
    // identity when it passes the message on.
    return upstream->Notify(static_cast<IBaseFilter*>(this), q);
}

// Tells the filter graph manager that this filter is a renderer, one whose EC_COMPLETE it must
// wait for before it reports the graph complete.
STDMETHODIMP_(ULONG) CTestSink::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

}  // namespace kftest
