// The stamp transform: its settings, the band's size and the per-frame stamp.
#include "stamp_transform.h"

#include <climits>
#include <new>

#include "factory.h"
#include "stamp_text.h"

namespace kf {

// Counts frames and draws the count into each through a caption band built for the current picture
// size. The negotiated format supplies that size until SetFormat is called; from then on
// FormatChanged leaves it alone. FormatChanged and ProcessFrame take no lock themselves and rely
// on their caller holding it.
CUnknown* WINAPI CStampTransform::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    return CreateObject(phr, [outer](HRESULT* result) { return new (std::nothrow) CStampTransform(outer, result); });
}

CStampTransform::CStampTransform(IUnknown* outer, HRESULT* phr) : CInPlaceVideoTransform(outer, phr) {
    m_band.Build(m_width, m_height);
}

CStampTransform::~CStampTransform() { m_band.Discard(); }

IUnknown* CStampTransform::SettingsInterface(REFIID riid) {
    return riid == IID_IStampSettings ? static_cast<IStampSettings*>(this) : nullptr;
}

STDMETHODIMP CStampTransform::SetFormat(LONG width, LONG height, LONG mode) {
    const auto lock = m_lock.Hold();
    m_configured = true;
    m_width = width;
    m_height = height;
    m_mode = mode;
    m_count = 0;
    m_band.Build(width, height);
    return S_OK;
}

uint32_t CStampTransform::Count() {
    const auto lock = m_lock.Hold();
    return m_count;
}

void CStampTransform::FormatChanged(const VideoFormat* format) {
    if (m_configured || !format) return;
    if (format->width == m_width && format->height == m_height && m_band.Built()) return;
    m_width = format->width;
    m_height = format->height;
    m_band.Build(m_width, m_height);
}

void CStampTransform::ProcessFrame(const FrameAccess& frame, const VideoFormat& format) {
    // Counted before formatting, so the first frame after a reset to 0 shows 1.
    ++m_count;
    char text[kStampTextBytes];
    FormatStamp(m_count, m_mode, text);
    const FrameGeometry g = WorkingGeometry(frame, format, m_configured, m_width, m_height);
    // Where long has 32 bits, as on Windows, a plain cast would make 3000000000 negative; clamping
    // gives 2147483647, which never overstates the buffer.
    const long length = frame.length > LONG_MAX ? LONG_MAX : static_cast<long>(frame.length);
    m_band.Render(frame.data, length, g, format.pixelBytes, frame.topDown, text);
}

}  // namespace kf
