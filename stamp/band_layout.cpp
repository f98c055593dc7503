// The caption band's placement and its row copies; see band_layout.h.
#include "band_layout.h"

#include <cstring>

namespace kf {

BandLayout MakeBandLayout(const FrameGeometry& geometry) {
    BandLayout layout;
    const int32_t rows = BandHeight(geometry.height);
    if (geometry.width <= 0 || geometry.stride <= 0 || rows <= 0) return layout;
    layout.rows = rows;
    layout.stride = geometry.stride;
    // Both products stay below 2^62: every factor is a positive 32-bit value.
    layout.topDownOffset = static_cast<int64_t>(geometry.height - rows) * geometry.stride;
    layout.bytes = static_cast<int64_t>(rows) * geometry.stride;
    return layout;
}

int64_t BandOffset(const BandLayout& layout, bool topDown, int64_t length) {
    if (layout.Empty()) return -1;
    const int64_t offset = topDown ? layout.topDownOffset : 0;
    // offset + bytes is at most height * stride < 2^62: no overflow.
    return offset + layout.bytes <= length ? offset : -1;
}

namespace {

// Row k of the source lands in row rows - 1 - k of the destination.
void CopyRowsReversed(const BandLayout& layout, const uint8_t* from, uint8_t* to) {
    const size_t stride = static_cast<size_t>(layout.stride);
    for (size_t k = 0, rows = static_cast<size_t>(layout.rows); k < rows; ++k)
        std::memcpy(to + (rows - 1 - k) * stride, from + k * stride, stride);
}

void CopyBand(const BandLayout& layout, bool topDown, const uint8_t* from, uint8_t* to) {
    if (layout.Empty()) return;
    if (topDown)
        CopyRowsReversed(layout, from, to);
    else
        std::memcpy(to, from, static_cast<size_t>(layout.bytes));
}

}  // namespace

void CopyBandIn(const BandLayout& layout, bool topDown, const uint8_t* frameBand, uint8_t* pixels) {
    CopyBand(layout, topDown, frameBand, pixels);
}

void CopyBandOut(const BandLayout& layout, bool topDown, const uint8_t* pixels, uint8_t* frameBand) {
    CopyBand(layout, topDown, pixels, frameBand);
}

}  // namespace kf
