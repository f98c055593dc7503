// CLockProbeSink: a renderer-like test filter that calls back into the pin upstream of it from
// the streaming thread while the application thread is stopping the graph, as the platform's
// renderers do (they ask upstream for the stop position at the end of stream, for the
// connection's type, for pin information, and send quality messages).
//
// In the chosen sample's Receive, or in EndOfStream, the streaming thread tells the test it is
// there (WaitTrapped), waits until the graph calls the sink's own Stop (the graph stops the
// renderer first, so the filter upstream is about to stop next), gives that filter's Stop a
// moment to take its lock and wait for the sample in progress, and then makes one call on its
// upstream pin. A filter whose stop waits for the streaming thread while holding a lock that
// call needs hangs here.
#pragma once
#include <windows.h>
#include <strmif.h>

#include <atomic>
#include <memory>
#include <string>

#include "base_filter.h"
#include "com_ptr.h"
#include "critsec.h"
#include "media_type.h"

namespace kftest {

enum class ProbeTrap { Receive, EndOfStream };

// The calls the probe can make on its upstream pin, one per run.
enum class ProbeCall {
    GetStopPosition,      // IMediaSeeking
    GetCurrentPosition,   // IMediaSeeking
    GetStopTime,          // IMediaPosition::get_StopTime
    ConnectionMediaType,  // IPin
    QueryPinInfo,         // IPin
    ConnectedTo,          // IPin
    EnumMediaTypes,       // IPin, and the enumerator's first Next
    QualityNotify,        // IQualityControl::Notify
};
const char* ProbeCallName(ProbeCall call);

struct ProbeResult {
    bool trapped = false;    // the streaming thread reached the trap
    bool stopSeen = false;   // the sink's Stop came while it waited
    bool done = false;       // the call returned
    HRESULT hr = E_PENDING;  // what it returned
    LONGLONG position = -1;  // the seeking calls' value, in 100 ns units
    double seconds = -1;     // get_StopTime's value
    CMediaType type;         // ConnectionMediaType's type
    // QueryPinInfo's filter (its IUnknown) and ConnectedTo's pin, for comparison only: the
    // references they came with are released at once.
    const IUnknown* pinFilter = nullptr;
    PIN_DIRECTION direction = PINDIR_INPUT;
    const IPin* peer = nullptr;
    bool enumerated = false;  // EnumMediaTypes gave a type
};

class CLockProbePin;

class CLockProbeSink : public CBaseFilter, public IAMFilterMiscFlags {
public:
    // receiveIndex: the sample (0 = first) whose Receive is the trap, for ProbeTrap::Receive.
    static HRESULT Create(ProbeTrap trap, ProbeCall call, int receiveIndex, kf::ComPtr<CLockProbeSink>& out);
    ~CLockProbeSink() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    // Tells a waiting trap that the graph is stopping, then stops.
    STDMETHODIMP Stop() override;
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    bool WaitTrapped(DWORD timeoutMs) const;
    // A copy of what the probe saw; call after the graph stopped.
    ProbeResult Result() const;
    IPin* InputPin() const;

private:
    CLockProbeSink(ProbeTrap trap, ProbeCall call, int receiveIndex);
    friend class CLockProbePin;
    void Probe();  // on the streaming thread

    const ProbeTrap m_trap;
    const ProbeCall m_call;
    const int m_receiveIndex;
    CCritSec m_filterLock;
    std::unique_ptr<CLockProbePin> m_pin;
    HANDLE m_trapped = nullptr;
    HANDLE m_stopping = nullptr;
    std::atomic<bool> m_armed{true};  // the trap springs once
    mutable CCritSec m_resultLock;
    ProbeResult m_result;
};

}  // namespace kftest
