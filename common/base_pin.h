// CBasePin: what every pin of the framework does (connection and type agreement, IPin,
// IQualityControl). The input and output pins (input_pin.h, output_pin.h) build on it.
//
// Object model. A pin is not a COM identity of its own: it lives exactly as long as its
// filter, which creates it and deletes it in its destructor. The pin's AddRef and Release go
// to the filter's controlling IUnknown, so holding a pin keeps the filter (and with it the
// pin) alive; QueryInterface answers the pin's own interfaces. Pins derive from CUnknown only
// for CBaseObject's live-object count and the NonDelegatingQueryInterface chain.
// Enumerators are real COM objects with their own count; each holds a reference on the
// filter (through the filter or pin it enumerates).
//
// Locking. Connection calls and state changes run under the filter lock (the pin's m_pLock).
// The per-sample calls (Receive, Deliver, GetDeliveryBuffer) take no lock here; the
// transform filters add their receive lock around them.
//
// A peer may call back into a pin from its own streaming thread, while our receive lock is
// held further up that thread's stack (a renderer asks for the connected type, the pin info or
// the stop position while it handles Receive or EndOfStream), and an application thread may
// at that moment hold the filter lock in Stop, waiting for the receive lock. So nothing a peer
// can call outside a connection change waits for the filter lock: the connected pin and the
// connection type are read under the pin's connection lock, a leaf lock held only to copy them
// out and never across a call to another object. Both are copied counted: the peer as a
// ComPtr, the type as a shared snapshot that a connection change replaces but never alters, so
// a reader on another thread keeps what it read alive while a reconnection frees the old one
// (the type's pUnk is released outside the lock, by the last holder of the snapshot).
//
// The quality sink has a lock of its own, taken only by SetSink and by the Notify that passes
// a message to the sink, and held across that call: the sink is not counted, and SetSink(NULL)
// must not return while a Notify is still calling the old one. A quality sink never calls back
// into our pins, so holding it there cannot deadlock.
#pragma once
#include <windows.h>
#include <strmif.h>
#include <control.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <evcode.h>
#include <atomic>
#include <memory>
#include <utility>
#include "unknown.h"
#include "com_ptr.h"
#include "critsec.h"
#include "media_type.h"

class CBaseFilter;

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    // name: the pin name ("Input"); id: its QueryId/FindPin id (nullptr: same as name).
    CBasePin(CBaseFilter* filter, CCritSec* lock, const wchar_t* name, PIN_DIRECTION direction,
             const wchar_t* id = nullptr);
    ~CBasePin() override;

    // IUnknown: references count on the filter; queries answer the pin's interfaces.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPin
    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** ppPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    // Stream control arrives at input pins; an output pin answers E_UNEXPECTED.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    // Records the segment (CurrentStartTime and friends); derived pins pass it on.
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl: no one answers at this level (E_NOTIMPL); SetSink records the sink
    // (not counted: by contract the pointer stays valid until SetSink(NULL) returns, which
    // waits for a message being passed to the old sink, see PassToQualitySink).
    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* piqc) override;

    bool IsConnected() const;
    // The peer, not AddRef'd: for callers under the filter lock or on the streaming thread
    // inside Receive (a connection changes only while stopped, and a stop waits for Receive).
    IPin* GetConnected() const { return m_Connected.Get(); }
    // The peer, counted, for callers on any thread; empty while unconnected.
    kf::ComPtr<IPin> ConnectedPeer() const;
    // Same rule as GetConnected (an empty type while unconnected).
    const CMediaType& CurrentMediaType() const;
    // The connection type, counted, for callers on any thread; empty while unconnected.
    std::shared_ptr<const CMediaType> ConnectionType() const;
    // Whether the pin is connected with exactly mt, for callers on any thread.
    bool IsConnectedWith(const CMediaType& mt) const;
    PIN_DIRECTION Direction() const { return m_dir; }
    const wchar_t* Name() const { return m_name; }
    const wchar_t* Id() const { return m_id; }
    CBaseFilter* Filter() const { return m_pFilter; }
    bool IsStopped() const;
    // Passes q to the sink SetSink recorded, holding the quality sink lock across the call;
    // false (and result untouched) when there is none.
    bool PassToQualitySink(IBaseFilter* sender, const Quality& q, HRESULT& result);
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

    // Connection hooks, called under the filter lock.
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    // Types this pin offers, position 0 up; VFW_S_NO_MORE_ITEMS past the last one.
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    virtual HRESULT CheckConnect(IPin* pPin);  // direction differs from ours
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* pReceivePin);

    // State changes from the filter, under the filter lock, for connected pins only.
    virtual HRESULT Active();    // stopped -> paused
    virtual HRESULT Inactive();  // -> stopped
    virtual HRESULT Run(REFERENCE_TIME tStart);

protected:
    // Tries types until the peer takes one: pmt when it is complete, else the peer's
    // enumeration, then ours, each filtered by the partial pmt.
    HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
    HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
    HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
    // Drops the peer and the type after a failed or broken connection.
    void ClearConnection();
    // Sets the peer (counted) under the connection lock.
    void SetPeer(IPin* peer);

    CBaseFilter* const m_pFilter;
    CCritSec* const m_pLock;
    // Guards m_Connected and m_mt for readers outside the filter lock; writers hold the filter
    // lock too. A leaf lock (see the file comment).
    mutable CCritSec m_csConnection;
    // Guards m_pQSink; held across the sink's Notify (see the file comment).
    CCritSec m_csQualitySink;

private:
    kf::ComPtr<IPin> m_Connected;

protected:
    wchar_t m_name[MAX_PIN_NAME];
    wchar_t m_id[MAX_PIN_NAME];
    const PIN_DIRECTION m_dir;
    std::shared_ptr<const CMediaType> m_mt;  // empty while unconnected
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = MAXLONGLONG;
    double m_dRate = 1.0;
    IQualityControl* m_pQSink = nullptr;  // not counted
};
