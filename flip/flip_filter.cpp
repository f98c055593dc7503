// The flip filter: type check, the per-sample flip and the settings interface.
#include "flip_filter.h"

#include <new>
#include "factory.h"

#include "frame_flipper.h"
#include "video_type.h"

CUnknown* WINAPI CFlipFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    return kf::CreateObject(phr, [outer](HRESULT* result) { return new (std::nothrow) CFlipFilter(outer, result); });
}

CFlipFilter::CFlipFilter(IUnknown* outer, HRESULT* phr)
    : CTransInPlaceFilter(nullptr, outer, CLSID_FlipFilter, phr, true) {}

CFlipFilter::~CFlipFilter() = default;

STDMETHODIMP CFlipFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IFlipSettings)) return GetInterface(static_cast<IFlipSettings*>(this), ppv);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CFlipFilter::CheckInputType(const CMediaType* mtIn) {
    if (!mtIn) return E_POINTER;
    // Another format type gives E_INVALIDARG; a wrong major type or subtype, a short format block
    // or a depth other than 24 bits gives E_FAIL.
    if (*mtIn->FormatType() != FORMAT_VideoInfo) return E_INVALIDARG;
    return kf::Rgb24VideoInfo(*mtIn) ? S_OK : E_FAIL;
}

HRESULT CFlipFilter::Transform(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    const long valid = pSample->GetActualDataLength();
    BYTE* buffer = nullptr;
    // Without a buffer pointer the sample passes on unflipped, and the method still returns S_OK.
    if (FAILED(pSample->GetPointer(&buffer))) buffer = nullptr;
    const Settings s = CurrentSettings();
    // 0 for an empty frame (the flip then touches nothing), -1 for one that fits no buffer.
    const int64_t needed = kf::FrameBytes(s.geometry);
    // The sample's valid length must cover the whole frame, because the flip is given no length to
    // check against.
    if (buffer && needed >= 0 && valid >= needed) kf::FlipFrame(buffer, s.geometry, s.mode);
    // The flag is cleared on flipped and unflipped samples alike.
    pSample->SetDiscontinuity(FALSE);
    return S_OK;
}

STDMETHODIMP CFlipFilter::SetFormat(LONG width, LONG height, LONG mode) {
    m_settings.Write(width, height, mode);
    return S_OK;
}

CFlipFilter::Settings CFlipFilter::CurrentSettings() const { return m_settings.Read(); }
