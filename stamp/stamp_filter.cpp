// The stamp filter: media type checks, buffer needs, the per-sample stamp and the settings.
#include "stamp_filter.h"

#include <new>
#include "factory.h"

#include "frame_geometry.h"
#include "stamp_text.h"
#include "video_type.h"

CUnknown* WINAPI CStampFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    return kf::CreateObject(phr, [outer](HRESULT* result) { return new (std::nothrow) CStampFilter(outer, result); });
}

CStampFilter::CStampFilter(LPUNKNOWN outer, HRESULT* phr)
    : CTransInPlaceFilter(nullptr, outer, CLSID_StampFilter, phr, true) {
    // The band is built for the default geometry here, so a filter that nobody has configured
    // still has a picture size to stamp with. SetFormat also zeroes the count and takes m_csStamp,
    // which is already constructed as a member.
    CStampFilter::SetFormat(kf::kDefaultGeometry.width, kf::kDefaultGeometry.height, StampFeet72);
}

STDMETHODIMP CStampFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The casts pick the matching base subobject: the class has several COM bases, each with its
    // own vtable pointer, so a plain this would not do.
    if (riid == IID_IStampSettings) return GetInterface(static_cast<IStampSettings*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CStampFilter::CheckInputType(const CMediaType* mtIn) {
    if (!mtIn) return E_POINTER;
    // The format is tested first so that a different format block gives E_INVALIDARG, while a
    // VIDEOINFOHEADER that is not RGB24 gives E_FAIL.
    if (*mtIn->FormatType() != FORMAT_VideoInfo) return E_INVALIDARG;
    return kf::Rgb24VideoInfo(*mtIn) ? S_OK : E_FAIL;
}

HRESULT CStampFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    if (!mtIn || !mtOut) return E_POINTER;
    // Both types must be equal because the stamp changes pixels in place and cannot convert a
    // layout.
    return kf::Rgb24VideoInfo(*mtIn) && *mtIn == *mtOut ? S_OK : E_FAIL;
}

HRESULT CStampFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
    const std::shared_ptr<const CMediaType> input = m_pInput ? m_pInput->ConnectionType() : nullptr;
    if (!input) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    // Position is judged before the pointer, so position 1 ends the enumeration even when
    // pMediaType is null.
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    if (!pMediaType) return E_POINTER;
    return pMediaType->Set(*input);
}

HRESULT CStampFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (!pAlloc || !pProp) return E_POINTER;
    pProp->cBuffers = 1;
    // A type of variable-size samples names no sample size: a buffer then holds one picture of
    // the format (an allocator of 0-byte buffers cannot be committed).
    const CMediaType& input = m_pInput->CurrentMediaType();
    pProp->cbBuffer = static_cast<long>(input.GetSampleSize());
    const VIDEOINFOHEADER* info = kf::Rgb24VideoInfo(input);
    if (pProp->cbBuffer == 0 && info) pProp->cbBuffer = kf::ImageBytes(*info);
    ALLOCATOR_PROPERTIES granted = {};
    const HRESULT hr = pAlloc->SetProperties(pProp, &granted);
    if (FAILED(hr)) return hr;
    // An allocator may succeed and still grant less than was asked, so the granted values decide;
    // a larger grant is accepted.
    return granted.cBuffers < pProp->cBuffers || granted.cbBuffer < pProp->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CStampFilter::AlterQuality(Quality) { return S_OK; }

bool CStampFilter::ConnectedTopDown() const {
    if (!m_pInput) return false;
    const CMediaType& mt = m_pInput->CurrentMediaType();
    // The length test must come before the cast below, which reads biHeight from inside the block.
    // Rows count as bottom-up when there is no such header.
    if (*mt.FormatType() != FORMAT_VideoInfo || !mt.Format() || mt.FormatLength() < sizeof(VIDEOINFOHEADER))
        return false;
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader.biHeight < 0;
}

HRESULT CStampFilter::Transform(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    // Held to the end, so SetFormat cannot reset the count or rebuild the band between formatting
    // and drawing.
    const auto lock = m_csStamp.Hold();
    // Raised before formatting, so the first sample after SetFormat shows 1: "Feet 000 Frames 01"
    // in StampFeet72, and the 72nd shows "Feet 001 Frames 00". Samples that end up unstamped are
    // counted too.
    ++m_count;
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data))) data = nullptr;
    const long length = pSample->GetActualDataLength();
    char text[kf::kStampTextBytes];
    kf::FormatStamp(m_count, m_mode, text);
    m_band.Render(data, length, ConnectedTopDown(), text);
    pSample->SetDiscontinuity(FALSE);
    return S_OK;
}

STDMETHODIMP CStampFilter::SetFormat(LONG width, LONG height, LONG mode) {
    const auto lock = m_csStamp.Hold();
    m_mode = mode;
    m_count = 0;
    // A size that allows no band still returns S_OK: with height 16 the band has no rows, and
    // later samples pass through counted but unstamped.
    m_band.Build(width, height);
    return S_OK;
}

STDMETHODIMP CStampFilter::GetPages(CAUUID* pPages) {
    if (!pPages) return E_POINTER;
    // The caller owns this array and frees it with CoTaskMemFree, hence the COM allocator.
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems) {
        pPages->cElems = 0;  // a list that is not there has no elements
        return E_OUTOFMEMORY;
    }
    pPages->cElems = 1;
    pPages->pElems[0] = CLSID_StampProperties;
    return S_OK;
}
