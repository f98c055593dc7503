// CFlipTransform: the flip as a Media Foundation transform. Mirrors, flips or half-turns every
// RGB24 or RGB32 frame in place by the FlipMode of IFlipSettings::SetFormat, with the same
// kernels as the flip filter. Until SetFormat is called the frame size is the negotiated one.
// The settings live in the flip filter's sequence-locked cell: SetFormat takes no lock and
// each frame is flipped with one consistent copy of them.
#pragma once
#include <atomic>

#include "flip_settings.h"
#include "flip_settings_cell.h"
#include "video_transform.h"

namespace kf {

class CFlipTransform final : public CInPlaceVideoTransform, public IFlipSettings {
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    DECLARE_IUNKNOWN

    // IFlipSettings: stored unchecked, from the next frame on; always S_OK.
    STDMETHODIMP SetFormat(LONG width, LONG height, LONG mode) override;

private:
    CFlipTransform(IUnknown* outer, HRESULT* phr);

    IUnknown* SettingsInterface(REFIID riid) override;
    void FormatChanged(const VideoFormat*) override {}
    void ProcessFrame(const FrameAccess& frame, const VideoFormat& format) override;

    FlipSettingsCell m_settings;  // 720 x 480 and FlipMirror at first
    std::atomic<bool> m_configured{false};
};

}  // namespace kf
