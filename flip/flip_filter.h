// CFlipFilter: the in-place RGB24 filter that mirrors, flips or half-turns every frame by the
// configured FlipMode, configured through IFlipSettings::SetFormat.
//
// SetFormat may come on any thread while frames flow, from several threads at once. The four
// settings live in a sequence-locked cell: SetFormat writes them between two steps of a
// sequence number, and the streaming thread copies all four once per sample, retrying when a
// write overlapped its copy. The fits test and the flip of a sample use that one copy, so no
// frame is ever flipped by a mixture of two configurations, and the streaming thread takes no
// lock and never waits for more than the few stores of a write in progress.
#pragma once
#include <atomic>
#include <cstdint>

#include "flip_settings.h"
#include "frame_geometry.h"
#include "transform_inplace.h"

class CFlipFilter : public CTransInPlaceFilter, public IFlipSettings {
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // RGB24 video in a VIDEOINFOHEADER, of any size and row order.
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT Transform(IMediaSample* pSample) override;

    // IFlipSettings: stored unchecked, always S_OK.
    STDMETHODIMP SetFormat(LONG width, LONG height, LONG mode) override;

    // One consistent copy of the settings, as the next sample would use them.
    struct Settings {
        kf::FrameGeometry geometry;
        int32_t mode;
    };
    Settings CurrentSettings() const;

private:
    CFlipFilter(IUnknown* outer, HRESULT* phr);
    ~CFlipFilter() override;

    // The width, height, stride and mode, written under an odd sequence number.
    std::atomic<uint32_t> m_sequence{0};
    std::atomic<int32_t> m_width{720};
    std::atomic<int32_t> m_height{480};
    std::atomic<int32_t> m_stride{2160};
    std::atomic<int32_t> m_mode{FlipMirror};
};
