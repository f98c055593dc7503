// CBaseInputPin: IMemInputPin, flushing, the allocator offered upstream and the check every
// sample passes.
#pragma once
#include <atomic>
#include "base_pin.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(CBaseFilter* filter, CCritSec* lock, const wchar_t* name, const wchar_t* id = nullptr);
    ~CBaseInputPin() override;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return CBasePin::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return CBasePin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CBasePin::Release(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin. GetAllocator offers m_pAllocator, making a system memory allocator
    // (CLSID_MemoryAllocator) the first time; NotifyAllocator adopts the upstream choice, while
    // stopped only (VFW_E_WRONG_STATE else).
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;  // E_NOTIMPL
    // The check every sample passes (CheckStreaming). Derived pins call this first and work
    // on the sample only when it gives S_OK. A media type attached to the sample is not
    // looked at: it travels on with the sample (the buffer passes through unchanged).
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    // Flush state only; filters pass flushes downstream in their pins' overrides.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP EndOfStream() override { return S_OK; }

    bool IsFlushing() const { return m_bFlushing.load(std::memory_order_acquire); }
    bool IsReadOnly() const { return m_bReadOnly != FALSE; }
    // The allocator upstream notified (or the one we offered), not AddRef'd: for callers
    // under the filter lock or on the streaming thread.
    IMemAllocator* Allocator() const { return m_pAllocator.Get(); }
    // S_OK while samples may be taken; VFW_E_WRONG_STATE stopped, S_FALSE flushing.
    // Lock-free: read on the streaming thread.
    HRESULT CheckStreaming() const;

    HRESULT CheckConnect(IPin* pPin) override;  // the peer must be an output pin
    HRESULT BreakConnect() override;            // lets go of the allocator (not decommitted)
    HRESULT Active() override;
    HRESULT Inactive() override;  // refuses samples; the allocator is upstream's

protected:
    std::atomic<bool> m_bFlushing{false};
    std::atomic<bool> m_bActive{false};

private:
    kf::ComPtr<IMemAllocator> m_pAllocator;
    BOOL m_bReadOnly = FALSE;
};
