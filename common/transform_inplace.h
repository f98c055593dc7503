// CTransInPlaceFilter: a transform that works on the sample it receives and passes the same
// buffer on. Both pins carry one type: type enumeration on either pin is answered by the pin
// connected on the other side (VFW_E_NOT_CONNECTED while that is unconnected), and a type
// proposed at either pin needs CheckInputType, the other side's peer and, while the other
// side is connected, equality with the type it carries (the buffer passes through unchanged,
// so both pins must describe it alike).
//
// Allocators: the upstream allocator serves both sides where it can. The input pin offers
// the downstream allocator upstream; the output pin hands the upstream allocator downstream
// (NotifyAllocator). When upstream marks its buffers read-only and the filter modifies data,
// or downstream insists on an allocator of its own, the two differ, and each sample is first
// copied into an output buffer (data, actual length, times, media times, sync point,
// preroll, discontinuity, media type) and that copy is transformed.
//
// A type that comes with a sample passes the same check as a type proposed at the input pin
// (QueryAccept): with the output connected only the type both pins carry is taken, so every
// other type makes Receive refuse the sample (transform_filter.h).
#pragma once
#include "transform_filter.h"

class CTransInPlaceFilter;

class CTransInPlaceInputPin : public CTransformInputPin {
public:
    CTransInPlaceInputPin(CTransInPlaceFilter* filter, const wchar_t* name);

    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    // The downstream pin's requirements, when the output is connected.
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;

protected:
    // The type holds on both sides: the output's connection type follows the input's.
    HRESULT AdoptSampleType(const CMediaType& mt) override;

    CTransInPlaceFilter* const m_pTIPFilter;
};

class CTransInPlaceOutputPin : public CTransformOutputPin {
public:
    CTransInPlaceOutputPin(CTransInPlaceFilter* filter, const wchar_t* name);

    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // The upstream allocator when downstream takes it, else the base choice.
    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
    // Called by the input pin when upstream picks a new allocator while we are connected.
    HRESULT AdoptUpstreamAllocator(IMemAllocator* pAllocator, BOOL bReadOnly);
    // A type that came with a sample and holds from it on (CTransInPlaceInputPin).
    HRESULT AdoptSampleType(const CMediaType& mt) { return CBasePin::SetMediaType(&mt); }
    // Commit and decommit our own buffers only (the copy's). Buffers shared through both pins
    // are upstream's, which commits and decommits them (see CBaseInputPin::Inactive). Inactive
    // decommits what Active committed, not what the allocators look like by then.
    HRESULT Active() override;
    HRESULT Inactive() override;

protected:
    CTransInPlaceFilter* const m_pTIPFilter;
};

class CTransInPlaceFilter : public CTransformFilter {
public:
    // name and phr are not used: they stay because the filters' contract fixes what they pass.
    CTransInPlaceFilter(const wchar_t* name, IUnknown* outer, REFCLSID clsid, HRESULT* phr, bool bModifiesData = true);

    // The in-place work on one sample: S_OK deliver, S_FALSE drop (once-a-pause quality
    // event), failure returned upstream.
    virtual HRESULT Transform(IMediaSample* pSample) = 0;
    using CTransformFilter::Transform;

    // These pins never ask for types of their own nor check a pair of types.
    HRESULT GetMediaType(int, CMediaType*) override { return E_UNEXPECTED; }
    HRESULT CheckTransform(const CMediaType*, const CMediaType*) override { return S_OK; }
    // The input allocator's buffer count and size, each at least 1.
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;

    HRESULT Receive(IMediaSample* pSample) override;

    bool ModifiesData() const { return m_bModifiesData; }
    // True when the samples must be copied: the two pins use different allocators.
    bool UsingDifferentAllocators() const;

protected:
    HRESULT CreatePins() override;
    // A delivery buffer holding a full copy of pSource (see the file comment).
    HRESULT Copy(IMediaSample* pSource, kf::ComPtr<IMediaSample>& out);

    const bool m_bModifiesData;
};
