// Where the caption band lies in a frame and how its rows travel between the frame and the
// band's own bottom-up pixel memory. Portable: no Windows headers, so it is built and tested
// natively as well as under Wine.
#pragma once
#include <cstddef>
#include <cstdint>
#include "frame_geometry.h"

namespace kf {

// Rows of the caption band (and the caption font's character height in pixels) for a picture
// height: 3 % of it, rounded half up. 0 for heights below 17, negative heights included.
constexpr int32_t BandHeight(int32_t height) {
    return height <= 0 ? 0 : static_cast<int32_t>((int64_t{3} * height + 50) / 100);
}

// The band of one configured geometry, worked out once when the band is built.
struct BandLayout {
    int32_t rows = 0;           // band height; 0 when no band can exist for the geometry
    int32_t stride = 0;         // bytes a row, in the frame and in the band alike
    int64_t topDownOffset = 0;  // where the band starts in a top-down frame
    int64_t bytes = 0;          // rows * stride

    bool Empty() const { return rows <= 0; }
};

// The layout for a geometry. A width or height of 0 or less, or a stride that is not
// positive, gives the empty layout.
BandLayout MakeBandLayout(const FrameGeometry& geometry);

// Offset of the band in a frame of `length` valid bytes, or -1 when the layout is empty or
// the band does not lie wholly within those bytes. Bottom-up frames keep the band at their
// first byte; top-down frames at (height - rows) * stride.
int64_t BandOffset(const BandLayout& layout, bool topDown, int64_t length);

// Copy the band between the frame (`frameBand` = frame + BandOffset) and the band's pixel
// memory (bottom row first). A top-down frame's rows travel in reverse order, so the picture's
// bottom row always meets the band's bottom row; the copy out writes exactly the bytes the copy
// in read. Both do nothing for an empty layout.
void CopyBandIn(const BandLayout& layout, bool topDown, const uint8_t* frameBand, uint8_t* pixels);
void CopyBandOut(const BandLayout& layout, bool topDown, const uint8_t* pixels, uint8_t* frameBand);

// The same for a frame whose rows are not the band's: `frame` gives the frame's own stride (at
// least pixelBytes * width), with pixels of `pixelBytes` bytes, 3 or 4, blue, green and red
// first. Only those three bytes of each pixel travel; a fourth byte and each row's padding are
// neither read nor written. The band must lie within the valid bytes up to the last pixel of
// its last row.
int64_t PixelBandOffset(const BandLayout& layout, const FrameGeometry& frame, int32_t pixelBytes, bool topDown,
                        int64_t length);
void CopyPixelBandIn(const BandLayout& layout, const FrameGeometry& frame, int32_t pixelBytes, bool topDown,
                     const uint8_t* frameBand, uint8_t* pixels);
void CopyPixelBandOut(const BandLayout& layout, const FrameGeometry& frame, int32_t pixelBytes, bool topDown,
                      const uint8_t* pixels, uint8_t* frameBand);

}  // namespace kf
