// CLockProbeSink: see lock_probe_sink.h.
#include "lock_probe_sink.h"

#include <cstdio>
#include <new>
#include <uuids.h>

#include "input_pin.h"
#include "video_type.h"

namespace kftest {

namespace {
// Acts as a renderer for RGB24 video that holds the streaming thread once and, from it, calls the
// connected output pin while the graph stops. CLockProbePin decides when, at a chosen sample or at
// the end of the stream, and enters CLockProbeSink::Probe on the streaming thread. Two events link
// the threads: Probe sets m_trapped, which WaitTrapped waits for, and Stop sets m_stopping, which
// Probe waits for. The outcome passes through m_result under m_resultLock, which is not held
// during a wait or a call upstream.
const CLSID CLSID_KfLockProbeSink = {0x6d0f3c51, 0x2e8a, 0x4b77, {0x8c, 0x1e, 0x53, 0x9a, 0x0d, 0x6b, 0x72, 0xe4}};

// How long the trap lets the filter upstream settle in its Stop before calling it.
constexpr DWORD kSettleMs = 100;
// How long the trap waits for the graph to stop the sink before it calls anyway.
constexpr DWORD kStopWaitMs = 10000;
}  // namespace

// Keep the Interface::Method form: the lock order test cuts the name at "::" to build its test
// names.
const char* ProbeCallName(ProbeCall call) {
    switch (call) {
        case ProbeCall::GetStopPosition: return "IMediaSeeking::GetStopPosition";
        case ProbeCall::GetCurrentPosition: return "IMediaSeeking::GetCurrentPosition";
        case ProbeCall::GetStopTime: return "IMediaPosition::get_StopTime";
        case ProbeCall::ConnectionMediaType: return "IPin::ConnectionMediaType";
        case ProbeCall::QueryPinInfo: return "IPin::QueryPinInfo";
        case ProbeCall::ConnectedTo: return "IPin::ConnectedTo";
        case ProbeCall::EnumMediaTypes: return "IPin::EnumMediaTypes";
        case ProbeCall::QualityNotify: return "IQualityControl::Notify";
    }
    return "?";
}

class CLockProbePin : public CBaseInputPin {
public:
    explicit CLockProbePin(CLockProbeSink* sink)
        : CBaseInputPin(sink, &sink->m_filterLock, L"Input", L"In"), m_sink(sink) {}

    HRESULT CheckMediaType(const CMediaType* pmt) override {
        if (!pmt) return E_POINTER;
        return kf::Rgb24VideoInfo(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    STDMETHODIMP Receive(IMediaSample* sample) override {
        // The base class decides first whether the sample is accepted. Any result but S_OK goes
        // straight back, and such a sample is not counted.
        const HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK) return hr;
        // The count starts at 0 and rises after the comparison, so an index of 2 springs the trap
        // on the third accepted sample. The filter lock is not taken around Probe, since the
        // sink's own Stop has to finish before the graph goes on to the filter upstream.
        if (m_sink->m_trap == ProbeTrap::Receive && m_received++ == m_sink->m_receiveIndex) m_sink->Probe();
        return S_OK;
    }
    STDMETHODIMP EndOfStream() override {
        if (IsFlushing()) return S_FALSE;
        if (!m_bActive.load()) return VFW_E_WRONG_STATE;
        if (m_sink->m_trap == ProbeTrap::EndOfStream) m_sink->Probe();
        // A renderer reports the end of its stream to the graph with this event. It goes out after
        // Probe, so completion is not announced while the thread is held.
        return m_sink->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_sink)));
    }

private:
    // Not a counted reference: the sink owns this pin through m_pin, and counting back would keep
    // both alive for ever.
    CLockProbeSink* const m_sink;
    int m_received = 0;  // streaming thread only
};

CLockProbeSink::CLockProbeSink(ProbeTrap trap, ProbeCall call, int receiveIndex)
    : CBaseFilter(nullptr, &m_filterLock, CLSID_KfLockProbeSink),
      m_trap(trap),
      m_call(call),
      m_receiveIndex(receiveIndex) {}

CLockProbeSink::~CLockProbeSink() {
    // The pin points back to the sink and uses its lock, so it goes while both are still whole.
    m_pin.reset();
    if (m_trapped) CloseHandle(m_trapped);
    if (m_stopping) CloseHandle(m_stopping);
}

HRESULT CLockProbeSink::Create(ProbeTrap trap, ProbeCall call, int receiveIndex, kf::ComPtr<CLockProbeSink>& out) {
    out.Reset();
    // Held by a ComPtr from the start, so an early return destroys the half-built sink; the
    // destructor allows for events that were not created. The caller's pointer stays empty until
    // everything has succeeded.
    kf::ComPtr<CLockProbeSink> sink(new (std::nothrow) CLockProbeSink(trap, call, receiveIndex));
    if (!sink) return E_OUTOFMEMORY;
    // Both events are manual-reset: once set they stay set, so a thread that begins to wait late
    // does not miss the signal.
    sink->m_trapped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    sink->m_stopping = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!sink->m_trapped || !sink->m_stopping) return HRESULT_FROM_WIN32(GetLastError());
    sink->m_pin.reset(new (std::nothrow) CLockProbePin(sink.Get()));
    if (!sink->m_pin) return E_OUTOFMEMORY;
    out = std::move(sink);
    return S_OK;
}

STDMETHODIMP CLockProbeSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CLockProbeSink::GetPin(int n) { return n == 0 ? m_pin.get() : nullptr; }

// Returned without a reference of its own, so it is valid only while the sink lives.
IPin* CLockProbeSink::InputPin() const { return m_pin.get(); }

STDMETHODIMP CLockProbeSink::Stop() {
    // Set before the base class does its part, so the held thread learns of the stop even if the
    // base class has to wait for a lock.
    SetEvent(m_stopping);
    return CBaseFilter::Stop();
}

bool CLockProbeSink::WaitTrapped(DWORD timeoutMs) const {
    return WaitForSingleObject(m_trapped, timeoutMs) == WAIT_OBJECT_0;
}

ProbeResult CLockProbeSink::Result() const {
    // Returns a copy. While Probe is still at work it shows trapped without done.
    const auto lock = m_resultLock.Hold();
    return m_result;
}

void CLockProbeSink::Probe() {
    // The exchange makes this a single shot, even if two threads came at once. Later samples and a
    // later end of stream pass through without a wait.
    if (!m_armed.exchange(false)) return;
    {
        const auto lock = m_resultLock.Hold();
        // Recorded before the event is set, so a thread woken by it already finds trapped in
        // Result.
        m_result.trapped = true;
    }
    SetEvent(m_trapped);
    const bool stopSeen = WaitForSingleObject(m_stopping, kStopWaitMs) == WAIT_OBJECT_0;
    // The event shows just that the sink's Stop has begun. Nothing signals that the filter
    // upstream has entered its own Stop, so this pause gives it time to get there.
    Sleep(kSettleMs);
    // The connection stays while the graph is not stopped, so the peer is safe to use here.
    IPin* upstream = m_pin->GetConnected();
    // Written and flushed before the call: if the call hangs, this line is what shows where.
    std::fprintf(stderr, "lock probe: calling %s on the upstream pin\n", ProbeCallName(m_call));
    std::fflush(stderr);
    // Filled in locally and stored in one step at the end, so the lock is not held during the call
    // and a reader does not see half an answer.
    ProbeResult r;
    r.trapped = true;
    r.stopSeen = stopSeen;
    switch (m_call) {
        case ProbeCall::GetStopPosition:
        case ProbeCall::GetCurrentPosition: {
            kf::ComPtr<IMediaSeeking> seeking;
            r.hr = upstream->QueryInterface(IID_IMediaSeeking, seeking.PutVoid());
            if (SUCCEEDED(r.hr))
                r.hr = m_call == ProbeCall::GetStopPosition ? seeking->GetStopPosition(&r.position)
                                                            : seeking->GetCurrentPosition(&r.position);
            break;
        }
        case ProbeCall::GetStopTime: {
            kf::ComPtr<IMediaPosition> position;
            r.hr = upstream->QueryInterface(IID_IMediaPosition, position.PutVoid());
            if (SUCCEEDED(r.hr)) r.hr = position->get_StopTime(&r.seconds);
            break;
        }
        case ProbeCall::ConnectionMediaType: {
            AM_MEDIA_TYPE mt{};
            r.hr = upstream->ConnectionMediaType(&mt);
            if (SUCCEEDED(r.hr)) {
                // CMediaType makes its own copy, and the format block that came back in mt belongs
                // to this caller, so it is freed here.
                r.type = CMediaType(mt);
                FreeMediaType(mt);
            }
            break;
        }
        case ProbeCall::QueryPinInfo: {
            PIN_INFO info{};
            r.hr = upstream->QueryPinInfo(&info);
            if (SUCCEEDED(r.hr)) {
                kf::ComPtr<IBaseFilter> owner;
                // QueryPinInfo hands the filter over with a reference added. Attach takes that
                // reference over, so it is released when the block ends.
                owner.Attach(info.pFilter);
                kf::ComPtr<IUnknown> identity;
                if (owner) owner->QueryInterface(IID_IUnknown, identity.PutVoid());
                // Kept as an address for comparison; the reference behind it ends with this block.
                r.pinFilter = identity.Get();
                r.direction = info.dir;
            }
            break;
        }
        case ProbeCall::ConnectedTo: {
            kf::ComPtr<IPin> peer;
            r.hr = upstream->ConnectedTo(peer.Put());
            r.peer = peer.Get();
            break;
        }
        case ProbeCall::EnumMediaTypes: {
            kf::ComPtr<IEnumMediaTypes> types;
            r.hr = upstream->EnumMediaTypes(types.Put());
            if (SUCCEEDED(r.hr)) {
                AM_MEDIA_TYPE* first = nullptr;
                ULONG fetched = 0;
                r.hr = types->Next(1, &first, &fetched);
                // Next gives S_FALSE when it delivers fewer entries than asked for, so an empty
                // list does not count as enumerated.
                r.enumerated = r.hr == S_OK && fetched == 1 && first;
                if (first) DeleteMediaType(first);
            }
            break;
        }
        case ProbeCall::QualityNotify: {
            kf::ComPtr<IQualityControl> quality;
            r.hr = upstream->QueryInterface(IID_IQualityControl, quality.PutVoid());
            if (SUCCEEDED(r.hr)) {
                Quality q{};
                q.Type = Famine;
                // Proportion is in thousandths, so 800 asks for 80 per cent of the current rate.
                // Late is in 100 ns units: 400000 is 40 ms.
                q.Proportion = 800;
                q.Late = 400000;
                r.hr = quality->Notify(static_cast<IBaseFilter*>(this), q);
            }
            break;
        }
    }
    r.done = true;
    const auto lock = m_resultLock.Hold();
    m_result = std::move(r);
}

}  // namespace kftest
