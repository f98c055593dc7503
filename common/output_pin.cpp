// CBaseOutputPin: allocator negotiation and delivery downstream.
#include "output_pin.h"

CBaseOutputPin::CBaseOutputPin(CBaseFilter* filter, CCritSec* lock, const wchar_t* name, const wchar_t* id)
    : CBasePin(filter, lock, name, PINDIR_OUTPUT, id) {}

CBaseOutputPin::~CBaseOutputPin() = default;

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
    KF_RETURN_IF_FAILED(CBasePin::CheckConnect(pPin));
    if (FAILED(pPin->QueryInterface(IID_IMemInputPin, m_pInputPin.PutVoid())) || !m_pInputPin) {
        m_pInputPin.Reset();
        return VFW_E_NO_TRANSPORT;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    if (!m_pInputPin) return VFW_E_NO_TRANSPORT;
    return DecideAllocator(m_pInputPin.Get(), m_pAllocator.Put());
}

// Only buffers this pin committed are its to decommit. The allocator may be upstream's
// (shared through an in-place filter) while upstream still streams: a host may stop our filter
// alone and re-link one side. A connection breaks only while stopped, so normally none is.
HRESULT CBaseOutputPin::BreakConnect() {
    DecommitWhatWasCommitted();
    m_pAllocator.Reset();
    m_pInputPin.Reset();
    return S_OK;
}

HRESULT CBaseOutputPin::Active() {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    KF_RETURN_IF_FAILED(m_pAllocator->Commit());
    m_committed = m_pAllocator;
    return S_OK;
}

HRESULT CBaseOutputPin::Inactive() { return DecommitWhatWasCommitted(); }

HRESULT CBaseOutputPin::DecommitWhatWasCommitted() {
    const kf::ComPtr<IMemAllocator> committed = std::move(m_committed);
    return committed ? committed->Decommit() : S_OK;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (!pPin || !ppAlloc) return E_POINTER;
    *ppAlloc = nullptr;

    ALLOCATOR_PROPERTIES wanted{};
    pPin->GetAllocatorRequirements(&wanted);
    if (wanted.cbAlign == 0) wanted.cbAlign = 1;

    kf::ComPtr<IMemAllocator> alloc;
    HRESULT hr = pPin->GetAllocator(alloc.Put());
    if (SUCCEEDED(hr) && alloc) {
        ALLOCATOR_PROPERTIES props = wanted;
        hr = DecideBufferSize(alloc.Get(), &props);
        if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(alloc.Get(), FALSE);
        if (SUCCEEDED(hr)) {
            *ppAlloc = alloc.Detach();
            return S_OK;
        }
    }
    KF_RETURN_IF_FAILED(InitAllocator(alloc.Put()));
    ALLOCATOR_PROPERTIES props = wanted;
    KF_RETURN_IF_FAILED(DecideBufferSize(alloc.Get(), &props));
    KF_RETURN_IF_FAILED(pPin->NotifyAllocator(alloc.Get(), FALSE));
    *ppAlloc = alloc.Detach();
    return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            reinterpret_cast<void**>(ppAlloc));
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                          DWORD dwFlags) {
    if (!ppSample) return E_POINTER;
    *ppSample = nullptr;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
    if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(pSample);
}

// Each through a counted copy of the peer: NewSegment comes on upstream's thread with no lock
// of ours, so a Disconnect on another thread may drop the peer meanwhile.
HRESULT CBaseOutputPin::DeliverToPeer(HRESULT (STDMETHODCALLTYPE IPin::*call)()) {
    const kf::ComPtr<IPin> peer = ConnectedPeer();
    return peer ? (peer.Get()->*call)() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverEndOfStream() { return DeliverToPeer(&IPin::EndOfStream); }
HRESULT CBaseOutputPin::DeliverBeginFlush() { return DeliverToPeer(&IPin::BeginFlush); }
HRESULT CBaseOutputPin::DeliverEndFlush() { return DeliverToPeer(&IPin::EndFlush); }

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    const kf::ComPtr<IPin> peer = ConnectedPeer();
    return peer ? peer->NewSegment(tStart, tStop, dRate) : VFW_E_NOT_CONNECTED;
}
