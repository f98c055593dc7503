// CTransInPlaceFilter and its pins: one type through both pins, the upstream allocator
// shared downstream where it can be, and the copy into an output buffer where it cannot.
#include "transform_inplace.h"
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {
// The pin on the other side of the filter from pin, when connected, answers enumeration.
HRESULT EnumerateThrough(CBasePin* otherSide, IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    const kf::ComPtr<IPin> peer = otherSide ? otherSide->ConnectedPeer() : nullptr;
    if (!peer) return VFW_E_NOT_CONNECTED;
    return peer->EnumMediaTypes(ppEnum);
}

// A type proposed at one pin: the filter's verdict, then the other side's peer, and while
// the other side is connected the type it already carries (the buffer passes unchanged).
HRESULT CheckAgainstOtherSide(CTransInPlaceFilter* filter, CBasePin* otherSide, const CMediaType* pmt) {
    const HRESULT hr = filter->CheckInputType(pmt);
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    const kf::ComPtr<IPin> peer = otherSide ? otherSide->ConnectedPeer() : nullptr;
    if (peer) {
        if (peer->QueryAccept(pmt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
        if (!otherSide->IsConnectedWith(*pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}
}  // namespace

// --------------------------------------------------------------- CTransInPlaceInputPin

CTransInPlaceInputPin::CTransInPlaceInputPin(CTransInPlaceFilter* filter, const wchar_t* name)
    : CTransformInputPin(filter, name), m_pTIPFilter(filter) {}

STDMETHODIMP CTransInPlaceInputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    return EnumerateThrough(m_pTIPFilter->OutputPin(), ppEnum);
}

HRESULT CTransInPlaceInputPin::CheckMediaType(const CMediaType* pmt) {
    return CheckAgainstOtherSide(m_pTIPFilter, m_pTIPFilter->OutputPin(), pmt);
}

HRESULT CTransInPlaceInputPin::AdoptSampleType(const CMediaType& mt) {
    KF_RETURN_IF_FAILED(CTransformInputPin::AdoptSampleType(mt));
    auto* output = static_cast<CTransInPlaceOutputPin*>(m_pTIPFilter->OutputPin());
    return output && output->IsConnected() ? output->AdoptSampleType(mt) : S_OK;
}

STDMETHODIMP CTransInPlaceInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    *ppAllocator = nullptr;
    const auto lock = m_pLock->Hold();
    // Offer what the output already uses, so that one allocator serves the whole chain.
    CTransformOutputPin* output = m_pTIPFilter->OutputPin();
    if (!Allocator() && output && output->IsConnected() && output->Allocator()) {
        *ppAllocator = output->Allocator();
        (*ppAllocator)->AddRef();
        return S_OK;
    }
    return CTransformInputPin::GetAllocator(ppAllocator);
}

STDMETHODIMP CTransInPlaceInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    const auto lock = m_pLock->Hold();
    KF_RETURN_IF_FAILED(CTransformInputPin::NotifyAllocator(pAllocator, bReadOnly));
    auto* output = static_cast<CTransInPlaceOutputPin*>(m_pTIPFilter->OutputPin());
    if (output && output->IsConnected()) return output->AdoptUpstreamAllocator(pAllocator, bReadOnly);
    return S_OK;
}

// Under the filter lock, like the other allocator calls: the output's peer changes under it.
STDMETHODIMP CTransInPlaceInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
    if (!pProps) return E_POINTER;
    const auto lock = m_pLock->Hold();
    CTransformOutputPin* output = m_pTIPFilter->OutputPin();
    IMemInputPin* peer = output ? output->PeerInput() : nullptr;
    return peer ? peer->GetAllocatorRequirements(pProps) : E_NOTIMPL;
}

// -------------------------------------------------------------- CTransInPlaceOutputPin

CTransInPlaceOutputPin::CTransInPlaceOutputPin(CTransInPlaceFilter* filter, const wchar_t* name)
    : CTransformOutputPin(filter, name), m_pTIPFilter(filter) {}

STDMETHODIMP CTransInPlaceOutputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    return EnumerateThrough(m_pTIPFilter->InputPin(), ppEnum);
}

HRESULT CTransInPlaceOutputPin::CheckMediaType(const CMediaType* pmt) {
    return CheckAgainstOtherSide(m_pTIPFilter, m_pTIPFilter->InputPin(), pmt);
}

HRESULT CTransInPlaceOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (!pPin || !ppAlloc) return E_POINTER;
    *ppAlloc = nullptr;
    CTransformInputPin* input = m_pTIPFilter->InputPin();
    IMemAllocator* upstream = input ? input->Allocator() : nullptr;
    const bool mayShare = upstream && !(input->IsReadOnly() && m_pTIPFilter->ModifiesData());
    if (mayShare && SUCCEEDED(pPin->NotifyAllocator(upstream, input->IsReadOnly()))) {
        upstream->AddRef();
        *ppAlloc = upstream;
        return S_OK;
    }
    return CTransformOutputPin::DecideAllocator(pPin, ppAlloc);
}

HRESULT CTransInPlaceOutputPin::AdoptUpstreamAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    IMemInputPin* peer = PeerInput();
    if (!peer) return VFW_E_NOT_CONNECTED;
    const bool mayShare = !(bReadOnly && m_pTIPFilter->ModifiesData());
    if (mayShare) {
        if (pAllocator == Allocator()) return S_OK;
        if (SUCCEEDED(peer->NotifyAllocator(pAllocator, bReadOnly))) {
            SetAllocator(kf::ComPtr<IMemAllocator>(pAllocator));
            return S_OK;
        }
    } else if (pAllocator == Allocator()) {
        // Upstream took the allocator we share with downstream but keeps its buffers
        // read-only: the output needs buffers of its own.
        kf::ComPtr<IMemAllocator> own;
        KF_RETURN_IF_FAILED(InitAllocator(own.Put()));
        ALLOCATOR_PROPERTIES props{};
        peer->GetAllocatorRequirements(&props);
        if (props.cbAlign == 0) props.cbAlign = 1;
        KF_RETURN_IF_FAILED(DecideBufferSize(own.Get(), &props));
        KF_RETURN_IF_FAILED(peer->NotifyAllocator(own.Get(), FALSE));
        SetAllocator(std::move(own));
        return S_OK;
    }
    // Samples will be copied into our own buffers: size them after the upstream ones.
    if (!Allocator()) return VFW_E_NO_ALLOCATOR;
    ALLOCATOR_PROPERTIES props{};
    Allocator()->GetProperties(&props);
    return DecideBufferSize(Allocator(), &props);
}

HRESULT CTransInPlaceOutputPin::Active() {
    return m_pTIPFilter->UsingDifferentAllocators() ? CTransformOutputPin::Active() : S_OK;
}

// Undoes what Active did when it did it (the base pin records a commit), whatever the
// allocators are now.
HRESULT CTransInPlaceOutputPin::Inactive() { return CTransformOutputPin::Inactive(); }

// ----------------------------------------------------------------- CTransInPlaceFilter

CTransInPlaceFilter::CTransInPlaceFilter(const wchar_t*, IUnknown* outer, REFCLSID clsid, HRESULT*, bool bModifiesData)
    : CTransformFilter(outer, clsid), m_bModifiesData(bModifiesData) {}

HRESULT CTransInPlaceFilter::CreatePins() { return MakePins<CTransInPlaceInputPin, CTransInPlaceOutputPin>(this); }

HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    if (!pAlloc || !pProp) return E_POINTER;
    ALLOCATOR_PROPERTIES upstream{};
    if (m_pInput && m_pInput->Allocator()) m_pInput->Allocator()->GetProperties(&upstream);
    ALLOCATOR_PROPERTIES wanted = *pProp;
    wanted.cBuffers = std::max<long>(upstream.cBuffers, 1);
    wanted.cbBuffer = std::max<long>(upstream.cbBuffer, 1);
    wanted.cbAlign = std::max<long>(wanted.cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    KF_RETURN_IF_FAILED(pAlloc->SetProperties(&wanted, &actual));
    return actual.cbBuffer < wanted.cbBuffer ? E_FAIL : S_OK;
}

bool CTransInPlaceFilter::UsingDifferentAllocators() const {
    if (!m_pInput || !m_pOutput) return false;
    return m_pInput->Allocator() != m_pOutput->Allocator();
}

HRESULT CTransInPlaceFilter::Copy(IMediaSample* pSource, kf::ComPtr<IMediaSample>& out) {
    KF_RETURN_IF_FAILED(InitializeOutputSample(pSource, out));
    const long length = pSource->GetActualDataLength();
    if (length < 0 || length > out->GetSize()) {
        out.Reset();
        return VFW_E_BUFFER_OVERFLOW;
    }
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    KF_RETURN_IF_FAILED(pSource->GetPointer(&from));
    KF_RETURN_IF_FAILED(out->GetPointer(&to));
    if (length) std::memcpy(to, from, static_cast<size_t>(length));
    // The type the sample came with, which the input took (CTransformInputPin::Receive).
    kf::UniqueMediaType type;
    if (pSource->GetMediaType(type.Put()) == S_OK && type) KF_RETURN_IF_FAILED(out->SetMediaType(type.Get()));
    return out->SetActualDataLength(length);
}

HRESULT CTransInPlaceFilter::Receive(IMediaSample* pSample) {
    if (IsControlSample(pSample)) return m_pOutput->Deliver(pSample);
    if (!UsingDifferentAllocators()) return DeliverTransformed(Transform(pSample), pSample);
    kf::ComPtr<IMediaSample> copy;
    KF_RETURN_IF_FAILED(Copy(pSample, copy));
    return DeliverTransformed(Transform(copy.Get()), copy.Get());
}
