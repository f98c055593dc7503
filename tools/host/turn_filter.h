// CTurnFilter: the host's own transform that turns every RGB24 frame upright before the
// filters see it, by the quarter turns the input's container asks a player to make (a phone
// video stored 1280x720 and shown 720x1280). The pixel work is TurnFrame, which the tests
// call directly; the filter only sets up the turned type and a buffer for it.
#pragma once
#include <windows.h>

#include "transform_filter.h"

namespace host {

// One frame of RGB24 pixels, its top row first: `top` points at the top row and `step` goes
// from a row to the one below it (negative for a bottom-up buffer).
struct PixelRows {
    BYTE* top;
    LONG step;
    LONG width, height;
};

// Writes `from` turned clockwise by `degrees` (90, 180 or 270) into `to`, whose size must be
// the turned one (width and height exchanged for a quarter turn).
void TurnFrame(const PixelRows& from, const PixelRows& to, int degrees);

class CTurnFilter : public CTransformFilter {
public:
    // `degrees`: 90, 180 or 270, clockwise.
    explicit CTurnFilter(int degrees);

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

private:
    // The input's type turned: the size exchanged for a quarter turn, the rows' order kept.
    HRESULT TurnedType(const CMediaType& in, CMediaType* out) const;

    const int m_degrees;
};

}  // namespace host
