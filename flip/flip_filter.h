// CFlipFilter: the in-place RGB24 filter that mirrors, flips or half-turns every frame by the
// configured FlipMode, configured through IFlipSettings::SetFormat.
//
// SetFormat may come on any thread while frames flow, from several threads at once. The four
// settings live in a sequence-locked cell (flip_settings_cell.h): SetFormat writes them between
// two steps of a sequence number, and the streaming thread copies all four once per sample,
// retrying when a write overlapped its copy. The fits test and the flip of a sample use that
// one copy, so no frame is ever flipped by a mixture of two configurations; the streaming
// thread takes no lock and waits only for the few stores of a write in progress, giving the
// processor away when that write does not finish at once.
#pragma once
#include <cstdint>

#include "flip_settings.h"
#include "flip_settings_cell.h"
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
    using Settings = kf::FlipSettingsCell::Value;
    Settings CurrentSettings() const;

private:
    CFlipFilter(IUnknown* outer, HRESULT* phr);
    ~CFlipFilter() override;

    // The width, height, stride and mode: kf::kDefaultGeometry and FlipMirror at first.
    kf::FlipSettingsCell m_settings;
};
