// CStampTransform: the stamp as a Media Foundation transform. Counts the frames that pass and
// burns the count, formatted by the StampMode of IStampSettings::SetFormat, into the caption
// band at the bottom of every RGB24 or RGB32 frame (in a 32-bit frame only the three colour
// bytes of each pixel; the fourth stays as it was). Until SetFormat is called the band is
// built for the negotiated frame size. The count restarts at SetFormat only: streaming
// messages (begin and end of streaming, flush, end of stream) leave it running, as the stamp
// filter's count runs on across stop, run, flush and seek.
//
// SetFormat takes the transform's lock, the one every IMFTransform method holds, for the
// settings, the count and the band.
#pragma once
#include <cstdint>

#include "caption_band.h"
#include "stamp_settings.h"
#include "video_transform.h"

namespace kf {

class CStampTransform final : public CInPlaceVideoTransform, public IStampSettings {
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    ~CStampTransform() override;

    DECLARE_IUNKNOWN

    // IStampSettings: stores the values unchecked, restarts the count and rebuilds the band.
    STDMETHODIMP SetFormat(LONG width, LONG height, LONG mode) override;

    // The frames counted since creation or the last SetFormat.
    uint32_t Count();

private:
    CStampTransform(IUnknown* outer, HRESULT* phr);

    IUnknown* SettingsInterface(REFIID riid) override;
    void FormatChanged(const VideoFormat* format) override;
    void ProcessFrame(const FrameAccess& frame, const VideoFormat& format) override;

    bool m_configured = false;
    int32_t m_width = 720;
    int32_t m_height = 480;
    int32_t m_mode = StampFeet72;
    uint32_t m_count = 0;
    CaptionBand m_band;
};

}  // namespace kf
