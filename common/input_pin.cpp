// CBaseInputPin: the allocator offered upstream, flushing state and the streaming check.
#include "input_pin.h"

CBaseInputPin::CBaseInputPin(CBaseFilter* filter, CCritSec* lock, const wchar_t* name, const wchar_t* id)
    : CBasePin(filter, lock, name, PINDIR_INPUT, id) {}

CBaseInputPin::~CBaseInputPin() = default;

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    *ppAllocator = nullptr;
    const auto lock = m_pLock->Hold();
    if (!m_pAllocator) {
        KF_RETURN_IF_FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                             m_pAllocator.PutVoid()));
    }
    return m_pAllocator.CopyTo(ppAllocator);
}

// Only while stopped: paused or running, the buffers in use are committed and a streaming
// thread may be inside Receive with one of them.
STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (!pAllocator) return E_POINTER;
    const auto lock = m_pLock->Hold();
    if (!IsStopped()) return VFW_E_WRONG_STATE;
    m_pAllocator = kf::ComPtr<IMemAllocator>(pAllocator);
    m_bReadOnly = bReadOnly;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT CBaseInputPin::CheckStreaming() const {
    if (!m_bActive.load(std::memory_order_acquire)) return VFW_E_WRONG_STATE;
    if (IsFlushing()) return S_FALSE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    return CheckStreaming();
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
    if (!pSamples || !nSamplesProcessed) return E_POINTER;
    *nSamplesProcessed = 0;
    HRESULT hr = S_OK;
    while (*nSamplesProcessed < nSamples) {
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK) break;
        ++*nSamplesProcessed;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() { return S_OK; }

STDMETHODIMP CBaseInputPin::BeginFlush() {
    m_bFlushing.store(true, std::memory_order_release);
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
    m_bFlushing.store(false, std::memory_order_release);
    return S_OK;
}

HRESULT CBaseInputPin::CheckConnect(IPin* pPin) { return CBasePin::CheckConnect(pPin); }

// The allocator is upstream's to commit and decommit (see Inactive), also when the connection
// breaks: upstream may still be paused or running.
HRESULT CBaseInputPin::BreakConnect() {
    m_pAllocator.Reset();
    m_bReadOnly = FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::Active() {
    m_bFlushing.store(false, std::memory_order_release);
    m_bActive.store(true, std::memory_order_release);
    return S_OK;
}

// The allocator is left alone: it is the upstream output pin's to commit and decommit. A graph
// stops its filters from downstream up, so upstream may still be delivering when we stop, and
// decommitting its buffers under it makes the platform's own splitters hang in their Stop.
HRESULT CBaseInputPin::Inactive() {
    m_bActive.store(false, std::memory_order_release);
    m_bFlushing.store(false, std::memory_order_release);
    return S_OK;
}
