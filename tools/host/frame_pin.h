// CFrameOutputPin: the output pin of the host's sources (the built-in clip, the frames on the
// standard input): it offers the one uncompressed RGB24 type its filter makes, accepts only that
// type, and asks for buffers of whole frames. MakeRgb24Type is that type for a format.
#pragma once
#include <windows.h>

#include "frame_format.h"
#include "media_type.h"
#include "output_pin.h"

namespace host {

// The RGB24 type of `format`: bottom-up, or top-down (a negative height) where it says so.
void MakeRgb24Type(const FrameFormat& format, CMediaType* mt);

class CFrameOutputPin : public CBaseOutputPin {
public:
    // `buffers`: how many frames the allocator should hold at least.
    CFrameOutputPin(CBaseFilter* filter, CCritSec* lock, LONG buffers);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;

protected:
    // The format of the frames the filter sends.
    virtual const FrameFormat& SentFormat() const = 0;

private:
    const LONG m_buffers;
};

}  // namespace host
