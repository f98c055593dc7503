// The turn filter: the turned media type, one output buffer of the turned size, and the
// per-frame copy, row by row of the output.
#include "turn_filter.h"

#include <cstring>

#include "video_type.h"

namespace host {
namespace {

// Bytes in one row of 24-bit pixels, rounded up to a multiple of four as DIB rows require: a width
// of 5 has 15 bytes of pixels and gives 16.
LONG Stride(LONG width) { return ((width * 24 + 31) / 32) * 4; }

// Hides the row order from TurnFrame. A positive biHeight means the bottom row comes first in
// memory, so the top row is the last one and the step is negative; a negative biHeight starts at
// data and steps forward.
PixelRows RowsOf(BYTE* data, const BITMAPINFOHEADER& bih) {
    const LONG height = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
    const LONG stride = Stride(bih.biWidth);
    if (bih.biHeight < 0) return PixelRows{data, stride, bih.biWidth, height};
    return PixelRows{data + static_cast<size_t>(height - 1) * stride, -stride, bih.biWidth, height};
}

const BITMAPINFOHEADER* Header(const CMediaType* mt) {
    const VIDEOINFOHEADER* info = mt ? kf::Rgb24VideoInfo(*mt) : nullptr;
    return info ? &info->bmiHeader : nullptr;
}

}  // namespace

// Walks the output and fetches each pixel from the input, so the two buffers must not overlap. Any
// value other than 90 or 180 is handled as 270.
void TurnFrame(const PixelRows& from, const PixelRows& to, int degrees) {
    for (LONG y = 0; y < to.height; ++y) {
        BYTE* out = to.top + static_cast<ptrdiff_t>(y) * to.step;
        if (degrees == 180) {
            const BYTE* in = from.top + static_cast<ptrdiff_t>(from.height - 1 - y) * from.step;
            for (LONG x = 0; x < to.width; ++x) std::memcpy(out + 3 * x, in + 3 * (from.width - 1 - x), 3);
            continue;
        }
        // A quarter turn: the output's row y is the input's column y (clockwise) or column
        // width-1-y (counterclockwise), read from the bottom up or the top down.
        const LONG column = degrees == 90 ? y : from.width - 1 - y;
        // With an input 3 wide and 2 high turned by 90, output pixel (0, 0) comes from row 1,
        // column 0, the bottom left; turned by 270 it comes from row 0, column 2, the top right.
        for (LONG x = 0; x < to.width; ++x) {
            const LONG row = degrees == 90 ? from.height - 1 - x : x;
            std::memcpy(out + 3 * x, from.top + static_cast<ptrdiff_t>(row) * from.step + 3 * column, 3);
        }
    }
}

CTurnFilter::CTurnFilter(int degrees) : CTransformFilter(nullptr, CLSID_NULL), m_degrees(degrees) {}

HRESULT CTurnFilter::CheckInputType(const CMediaType* mtIn) { return Header(mtIn) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }

// Copies the whole input type first, so the frame rate and other fields carry over, then rewrites
// what depends on the size. The input must be a different object from the output, since its header
// is still read while the new one is written.
HRESULT CTurnFilter::TurnedType(const CMediaType& in, CMediaType* out) const {
    const VIDEOINFOHEADER* from = kf::Rgb24VideoInfo(in);
    if (!from) return VFW_E_TYPE_NOT_ACCEPTED;
    KF_RETURN_IF_FAILED(out->Set(in));
    VIDEOINFOHEADER* to = reinterpret_cast<VIDEOINFOHEADER*>(out->Format());
    BITMAPINFOHEADER& bih = to->bmiHeader;
    const LONG height = from->bmiHeader.biHeight < 0 ? -from->bmiHeader.biHeight : from->bmiHeader.biHeight;
    // The sign of biHeight carries the row order and survives the exchange: 1280x720 becomes
    // 720x1280, and 1280x-720 becomes 720x-1280.
    if (m_degrees != 180) {
        bih.biWidth = height;
        bih.biHeight = from->bmiHeader.biHeight < 0 ? -from->bmiHeader.biWidth : from->bmiHeader.biWidth;
    }
    const LONG rows = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
    bih.biSizeImage = static_cast<DWORD>(Stride(bih.biWidth)) * static_cast<DWORD>(rows);
    // The copied rectangles would still describe the unturned picture; empty ones stand for the
    // whole image.
    SetRectEmpty(&to->rcSource);
    SetRectEmpty(&to->rcTarget);
    out->SetSampleSize(bih.biSizeImage);
    return S_OK;
}

HRESULT CTurnFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    const BITMAPINFOHEADER* in = Header(mtIn);
    const BITMAPINFOHEADER* out = Header(mtOut);
    if (!in || !out) return VFW_E_TYPE_NOT_ACCEPTED;
    CMediaType turned;
    KF_RETURN_IF_FAILED(TurnedType(*mtIn, &turned));
    const BITMAPINFOHEADER* want = Header(&turned);
    // Heights are compared with their signs, so an output type with the opposite row order is
    // refused too.
    return out->biWidth == want->biWidth && out->biHeight == want->biHeight ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTurnFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    // The one type offered is derived from the input's, so there is nothing to offer until the
    // input pin is connected.
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    return TurnedType(m_pInput->CurrentMediaType(), pMediaType);
}

HRESULT CTurnFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    const BITMAPINFOHEADER* out = Header(&m_pOutput->CurrentMediaType());
    if (!out) return E_UNEXPECTED;
    pProp->cBuffers = pProp->cBuffers > 1 ? pProp->cBuffers : 1;
    // A larger request already in pProp is kept; the size is only ever raised.
    pProp->cbBuffer = static_cast<LONG>(out->biSizeImage) > pProp->cbBuffer ? static_cast<LONG>(out->biSizeImage)
                                                                            : pProp->cbBuffer;
    if (pProp->cbAlign < 1) pProp->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual;
    KF_RETURN_IF_FAILED(pAlloc->SetProperties(pProp, &actual));
    // An allocator may succeed and still grant less than was asked, so the granted size is what
    // decides.
    return actual.cbBuffer >= static_cast<LONG>(out->biSizeImage) ? S_OK : E_FAIL;
}

HRESULT CTurnFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    const BITMAPINFOHEADER* in = Header(&m_pInput->CurrentMediaType());
    const BITMAPINFOHEADER* out = Header(&m_pOutput->CurrentMediaType());
    BYTE *from = nullptr, *to = nullptr;
    if (!in || !out) return E_UNEXPECTED;
    KF_RETURN_IF_FAILED(pIn->GetPointer(&from));
    KF_RETURN_IF_FAILED(pOut->GetPointer(&to));
    const LONG inRows = in->biHeight < 0 ? -in->biHeight : in->biHeight;
    // A short sample (a damaged frame) is refused rather than read past its end.
    if (pIn->GetActualDataLength() < Stride(in->biWidth) * inRows ||
        pOut->GetSize() < static_cast<LONG>(out->biSizeImage))
        return E_FAIL;
    TurnFrame(RowsOf(from, *in), RowsOf(to, *out), m_degrees);
    return pOut->SetActualDataLength(static_cast<LONG>(out->biSizeImage));
}

}  // namespace host
