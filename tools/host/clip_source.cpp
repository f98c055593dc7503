// The built-in clip's source filter and its push thread.
#include "clip_source.h"

#include "frame_geometry.h"
#include "test_pattern.h"

namespace host {

// Plays a fixed number of generated test frames into a filter graph from a thread that the pin
// owns. The pin starts the thread when it becomes active; Push then takes the size, frame time and
// count from the filter, draws into the buffers it is given and delivers them in order. The atomic
// m_stop asks the thread to end early, and the join in StopPushing waits until it has.
CClipPin::CClipPin(CClipSource* filter, CCritSec* lock)
    : CFrameOutputPin(filter, lock, 2), m_source(filter) {}  // draw the next frame while one is downstream

CClipPin::~CClipPin() { StopPushing(); }

const FrameFormat& CClipPin::SentFormat() const { return m_source->Format(); }

HRESULT CClipPin::Active() {
    KF_RETURN_IF_FAILED(CFrameOutputPin::Active());
    // A push that ran to its end still leaves its thread joinable, and assigning over a joinable
    // std::thread terminates the process. The join also has to come before m_stop is cleared.
    StopPushing();
    m_stop = false;
    m_thread = std::thread([this] { Push(); });
    return S_OK;
}

HRESULT CClipPin::Inactive() {
    // Set before the decommit, so that Push does not report a delivery that fails during the stop
    // as an abort.
    m_stop = true;
    // Decommitting releases a push thread that waits for a free buffer.
    const HRESULT hr = CFrameOutputPin::Inactive();
    StopPushing();
    return hr;
}

void CClipPin::StopPushing() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

void CClipPin::Push() {
    const FrameFormat& f = m_source->Format();
    const LONG frames = m_source->Frames();
    DeliverNewSegment(0, f.frameTime * frames, 1.0);
    for (LONG i = 0; i < frames; ++i) {
        if (m_stop) return;
        // Computed from the index, so each frame starts exactly where the last one ended: with a
        // frameTime of 333333, frame 2 runs from 666666 to 999999.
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

void CClipSource::MakeMediaType(CMediaType* mt) const { MakeRgb24Type(m_format, mt); }

}  // namespace host
