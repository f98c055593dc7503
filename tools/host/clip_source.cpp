// The built-in clip's source filter and its push thread.
#include "clip_source.h"

#include <amvideo.h>

#include "frame_geometry.h"
#include "test_pattern.h"

namespace host {

// Pushes a fixed count of generated frames into a DirectShow graph from a worker thread. The
// filter holds the frame format and count, and the pin reads them both to agree on a type and
// buffers and to draw. Active commits the allocator before it starts the thread; Push then takes a
// buffer, draws, stamps and delivers, frame after frame. The stop flag is the one signal to that
// thread, and stopping must set it, decommit and join in that order.
CClipPin::CClipPin(CClipSource* filter, CCritSec* lock)
    : CBaseOutputPin(filter, lock, L"Output"), m_source(filter) {}

// A std::thread destroyed while still joinable ends the process, so the push thread is joined
// before the members go.
CClipPin::~CClipPin() { StopPushing(); }

HRESULT CClipPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    CMediaType ours;
    m_source->MakeMediaType(&ours);
    return *pmt == ours ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CClipPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!pMediaType) return E_POINTER;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    m_source->MakeMediaType(pMediaType);
    return pMediaType->IsValid() ? S_OK : E_OUTOFMEMORY;
}

HRESULT CClipPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    if (!pAlloc || !pProp) return E_POINTER;
    const LONG bytes = static_cast<LONG>(m_source->Format().ImageSize());
    // Starts from the properties passed in and only raises them, so a larger count, size or
    // alignment asked for is kept.
    ALLOCATOR_PROPERTIES wanted = *pProp;
    if (wanted.cBuffers < 2) wanted.cBuffers = 2;  // draw the next frame while one is downstream
    if (wanted.cbBuffer < bytes) wanted.cbBuffer = bytes;
    if (wanted.cbAlign < 1) wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    KF_RETURN_IF_FAILED(pAlloc->SetProperties(&wanted, &actual));
    // The allocator may grant something other than what was asked, so the grant decides: every
    // buffer must hold a whole frame, but a single buffer is enough to run.
    return actual.cbBuffer >= bytes && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

HRESULT CClipPin::Active() {
    // The base class goes first because the thread asks for buffers at once; if it fails, no
    // thread is started.
    KF_RETURN_IF_FAILED(CBaseOutputPin::Active());
    StopPushing();
    // StopPushing has just left the flag set, so it is cleared here, before the thread exists;
    // otherwise Push would return before its first frame.
    m_stop = false;
    m_thread = std::thread([this] { Push(); });
    return S_OK;
}

HRESULT CClipPin::Inactive() {
    // Set before the decommit, so that a delivery failing because of the stop is not reported as
    // an error by Push.
    m_stop = true;
    // Decommitting releases a push thread that waits for a free buffer.
    const HRESULT hr = CBaseOutputPin::Inactive();
    // Joining any earlier could wait forever on a thread blocked in GetDeliveryBuffer.
    StopPushing();
    return hr;
}

void CClipPin::StopPushing() {
    m_stop = true;
    // The joinable test lets Active, Inactive and the destructor all call this, whether or not a
    // thread was started or has already been joined.
    if (m_thread.joinable()) m_thread.join();
}

void CClipPin::Push() {
    const FrameFormat& f = m_source->Format();
    const LONG frames = m_source->Frames();
    DeliverNewSegment(0, f.frameTime * frames, 1.0);
    for (LONG i = 0; i < frames; ++i) {
        if (m_stop) return;
        // Each frame's stop is the next one's start: with a frameTime of 333333, frame 2 runs from
        // 666666 to 999999.
        REFERENCE_TIME start = f.frameTime * i, stop = start + f.frameTime;
        kf::ComPtr<IMediaSample> sample;
        HRESULT hr = GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0);
        if (FAILED(hr)) return;  // decommitted: the filter is stopping
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < static_cast<LONG>(f.ImageSize())) {
            m_source->NotifyEvent(EC_ERRORABORT, E_UNEXPECTED, 0);
            return;
        }
        DrawTestPattern(data, f.width, f.height, f.stride, i);
        sample->SetActualDataLength(static_cast<LONG>(f.ImageSize()));
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        sample->SetDiscontinuity(i == 0);
        hr = Deliver(sample.Get());
        if (hr != S_OK) {
            // S_FALSE: downstream wants no more; a failure has been reported downstream.
            if (FAILED(hr) && !m_stop) m_source->NotifyEvent(EC_ERRORABORT, hr, 0);
            return;
        }
    }
    // Reached only when every frame was delivered with S_OK; the early returns above send no end
    // of stream.
    if (!m_stop) DeliverEndOfStream();
}

CClipSource::CClipSource(LONG width, LONG height, LONG frames, REFERENCE_TIME frameTime, HRESULT*)
    : CBaseFilter(nullptr, &m_lock, CLSID_NULL), m_frames(frames) {
    m_format.width = width;
    m_format.height = height;
    m_format.stride = kf::ComputeStride(width);
    m_format.frameTime = frameTime;
    m_pin = std::make_unique<CClipPin>(this, &m_lock);
}

CClipSource::~CClipSource() = default;

void CClipSource::MakeMediaType(CMediaType* mt) const {
    *mt = CMediaType();
    VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return;  // left invalid: every check refuses it
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&MEDIASUBTYPE_RGB24);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetTemporalCompression(FALSE);
    mt->SetSampleSize(static_cast<ULONG>(m_format.ImageSize()));
    SetRect(&vih->rcSource, 0, 0, m_format.width, m_format.height);
    vih->rcTarget = vih->rcSource;
    vih->AvgTimePerFrame = m_format.frameTime;
    // The division comes first and yields whole frames a second: 10000000 / 333333 is 30, so a
    // frame of 230400 bytes gives 230400 * 8 * 30 = 55296000 bits. A zero frame time is divided as
    // 1.
    vih->dwBitRate = static_cast<DWORD>(m_format.ImageSize() * 8 * (10000000 / (m_format.frameTime ? m_format.frameTime : 1)));
    BITMAPINFOHEADER& bih = vih->bmiHeader;
    bih.biSize = sizeof(BITMAPINFOHEADER);
    bih.biWidth = m_format.width;
    // A positive height marks the rows as bottom-up.
    bih.biHeight = m_format.height;
    bih.biPlanes = 1;
    bih.biBitCount = 24;
    bih.biCompression = BI_RGB;
    bih.biSizeImage = static_cast<DWORD>(m_format.ImageSize());
}

}  // namespace host
