// CStampFilter: the in-place RGB24 filter that counts the frames passing through and burns the
// count, formatted by the current StampMode, into a caption band at the bottom of each frame.
// Configured through IStampSettings; its property page is found through
// ISpecifyPropertyPages.
//
// Locks: the filter's own lock (m_csStamp) guards the settings, the count and the band. It is
// always the last lock taken and nothing waits for another lock while holding it: Transform
// takes it inside the framework's receive lock, SetFormat takes it alone.
#pragma once
#include <windows.h>
#include <ocidl.h>

#include <cstdint>

#include "caption_band.h"
#include "critsec.h"
#include "stamp_settings.h"
#include "transform_inplace.h"

class CStampFilter final : public CTransInPlaceFilter, public IStampSettings, public ISpecifyPropertyPages {
public:
    // The factory table's creation function: E_OUTOFMEMORY and no object when the filter
    // cannot be allocated.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Only RGB24 video in a VIDEOINFOHEADER of 24 bits a pixel; any picture size.
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    // CheckTransform and GetMediaType: the in-place pins never call them (tests do); kept as the contract says.
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    // Quality messages end here: frames are never dropped to catch up.
    HRESULT AlterQuality(Quality q) override;
    // Counts the sample and stamps it in place; S_OK for every sample, stamped or not.
    HRESULT Transform(IMediaSample* pSample) override;

    // IStampSettings: stores the values unchecked, restarts the count and rebuilds the band.
    STDMETHODIMP SetFormat(LONG width, LONG height, LONG mode) override;
    // ISpecifyPropertyPages: the stamp property page.
    STDMETHODIMP GetPages(CAUUID* pPages) override;

private:
    CStampFilter(LPUNKNOWN outer, HRESULT* phr);
    // Whether the connected video stores its rows top-down (negative biHeight).
    bool ConnectedTopDown() const;

    // Members go in reverse order: the band releases its objects, then the lock is deleted.
    CCritSec m_csStamp;
    uint32_t m_count = 0;
    int32_t m_mode = StampFeet72;
    // Keeps the configured width, height and stride with the objects built for them (none when
    // no band can be built for them): the filter's only notion of the picture size.
    kf::CaptionBand m_band;
};
