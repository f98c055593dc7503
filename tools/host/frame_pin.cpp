// The host's sources' output pin: one RGB24 type, buffers of whole frames.
#include "frame_pin.h"

#include <amvideo.h>

namespace host {

// Builds the one RGB24 type a source sends and negotiates it for the output pin. Offering and
// checking both rebuild the type from SentFormat(), so the pin accepts what it offers, and the
// buffer request takes its size from the same format. No type is cached here.
void MakeRgb24Type(const FrameFormat& f, CMediaType* mt) {
    *mt = CMediaType();
    VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return;  // left invalid: every check refuses it
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&MEDIASUBTYPE_RGB24);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetTemporalCompression(FALSE);
    mt->SetSampleSize(static_cast<ULONG>(f.ImageSize()));
    SetRect(&vih->rcSource, 0, 0, f.width, f.height);
    vih->rcTarget = vih->rcSource;
    vih->AvgTimePerFrame = f.frameTime;
    // Whole frames a second, rounded down: 320x240 at 400000 units is 230400 * 8 * 25 = 46080000
    // bits.
    vih->dwBitRate = static_cast<DWORD>(f.ImageSize() * 8 * (10000000 / (f.frameTime > 0 ? f.frameTime : 1)));
    BITMAPINFOHEADER& bih = vih->bmiHeader;
    bih.biSize = sizeof(BITMAPINFOHEADER);
    bih.biWidth = f.width;
    // The sign carries the row order; f.height itself is positive.
    bih.biHeight = f.topDown ? -f.height : f.height;
    bih.biPlanes = 1;
    bih.biBitCount = 24;
    bih.biCompression = BI_RGB;
    bih.biSizeImage = static_cast<DWORD>(f.ImageSize());
}

CFrameOutputPin::CFrameOutputPin(CBaseFilter* filter, CCritSec* lock, LONG buffers)
    : CBaseOutputPin(filter, lock, L"Output"), m_buffers(buffers) {}

HRESULT CFrameOutputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    CMediaType ours;
    MakeRgb24Type(SentFormat(), &ours);
    return *pmt == ours ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CFrameOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!pMediaType) return E_POINTER;
    if (iPosition < 0) return E_INVALIDARG;
    // This is a success code, so a caller listing types has to compare with S_OK.
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    MakeRgb24Type(SentFormat(), pMediaType);
    // An invalid type here means that the format block could not be allocated.
    return pMediaType->IsValid() ? S_OK : E_OUTOFMEMORY;
}

HRESULT CFrameOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    if (!pAlloc || !pProp) return E_POINTER;
    const LONG bytes = static_cast<LONG>(SentFormat().ImageSize());
    ALLOCATOR_PROPERTIES wanted = *pProp;
    // Values are only raised: a request already above ours stands.
    if (wanted.cBuffers < m_buffers) wanted.cBuffers = m_buffers;
    if (wanted.cbBuffer < bytes) wanted.cbBuffer = bytes;
    if (wanted.cbAlign < 1) wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    KF_RETURN_IF_FAILED(pAlloc->SetProperties(&wanted, &actual));
    // The allocator may grant other values than asked. Fewer buffers than m_buffers will do, but
    // each must hold a whole frame.
    return actual.cbBuffer >= bytes && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

}  // namespace host
