// CBaseOutputPin: allocator negotiation with the downstream pin and delivery to it.
#pragma once
#include <utility>
#include "base_pin.h"

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(CBaseFilter* filter, CCritSec* lock, const wchar_t* name, const wchar_t* id = nullptr);
    ~CBaseOutputPin() override;

    // Needs the peer's IMemInputPin (VFW_E_NO_TRANSPORT without it) and an input direction.
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;  // DecideAllocator
    HRESULT BreakConnect() override;
    HRESULT Active() override;    // commits the allocator, and records that it did
    HRESULT Inactive() override;  // decommits what Active committed, if anything

    // The peer's allocator when it has one that takes our DecideBufferSize, else a new system
    // memory allocator (InitAllocator); the chosen one is told to the peer with
    // NotifyAllocator(.., FALSE). Override to mark buffers read-only or to bring your own.
    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc);
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
    // Calls SetProperties on pAlloc; pProp holds the peer's requirements (zero if none).
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) = 0;

    // The per-sample calls: no lock, no allocation beyond the allocator's own wait. Only on
    // the streaming thread inside Receive (a connection changes only while stopped, and a stop
    // waits for Receive).
    HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                              DWORD dwFlags);
    HRESULT Deliver(IMediaSample* pSample);
    // To the connected pin, counted for the call (any thread); VFW_E_NOT_CONNECTED when there
    // is none.
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // Not AddRef'd: for callers under the filter lock or on the streaming thread.
    IMemAllocator* Allocator() const { return m_pAllocator.Get(); }
    IMemInputPin* PeerInput() const { return m_pInputPin.Get(); }  // the peer's IMemInputPin

protected:
    // Replaces the allocator in use (a derived pin that changes it after the connection).
    void SetAllocator(kf::ComPtr<IMemAllocator> allocator) { m_pAllocator = std::move(allocator); }

private:
    HRESULT DeliverToPeer(HRESULT (STDMETHODCALLTYPE IPin::*call)());
    // Inactive's work, also for BreakConnect (which must not call a derived pin's Inactive).
    HRESULT DecommitWhatWasCommitted();

    kf::ComPtr<IMemAllocator> m_pAllocator;
    kf::ComPtr<IMemInputPin> m_pInputPin;
    // What Active committed (under the filter lock), for Inactive to undo: the allocator in
    // use may have been replaced since.
    kf::ComPtr<IMemAllocator> m_committed;
};
