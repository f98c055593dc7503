// The flip transform: its settings and the per-frame flip.
#include "flip_transform.h"

#include <new>

#include "factory.h"
#include "frame_flipper.h"

namespace kf {

// SetFormat stores the settings; ProcessFrame takes one copy of them a frame, works out the
// geometry and flips the buffer in place, by 4-byte or 3-byte kernels according to the pixel size.
CUnknown* WINAPI CFlipTransform::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    return CreateObject(phr, [outer](HRESULT* result) { return new (std::nothrow) CFlipTransform(outer, result); });
}

CFlipTransform::CFlipTransform(IUnknown* outer, HRESULT* phr) : CInPlaceVideoTransform(outer, phr) {}

IUnknown* CFlipTransform::SettingsInterface(REFIID riid) {
    return riid == IID_IFlipSettings ? static_cast<IFlipSettings*>(this) : nullptr;
}

STDMETHODIMP CFlipTransform::SetFormat(LONG width, LONG height, LONG mode) {
    m_settings.Write(width, height, mode);
    m_configured.store(true, std::memory_order_release);
    return S_OK;
}

void CFlipTransform::ProcessFrame(const FrameAccess& frame, const VideoFormat& format) {
    const FlipSettingsCell::Value s = m_settings.Read();
    const bool configured = m_configured.load(std::memory_order_acquire);
    const FrameGeometry g = WorkingGeometry(frame, format, configured, s.geometry.width, s.geometry.height);
    // 0 for an empty frame (nothing is touched), -1 for one that fits no buffer.
    const int64_t needed = FrameBytes(g, format.pixelBytes);
    if (!frame.data || needed < 0 || frame.length < needed) return;
    if (format.pixelBytes == 4) FlipFrame32(frame.data, g, s.mode);
    else FlipFrame(frame.data, g, s.mode);
}

}  // namespace kf
