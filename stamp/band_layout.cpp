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
    if (topDown) CopyRowsReversed(layout, from, to);
    else std::memcpy(to, from, static_cast<size_t>(layout.bytes));
}

}  // namespace

void CopyBandIn(const BandLayout& layout, bool topDown, const uint8_t* frameBand, uint8_t* pixels) {
    CopyBand(layout, topDown, frameBand, pixels);
}

void CopyBandOut(const BandLayout& layout, bool topDown, const uint8_t* pixels, uint8_t* frameBand) {
    CopyBand(layout, topDown, pixels, frameBand);
}

int64_t PixelBandOffset(const BandLayout& layout, const FrameGeometry& frame, int32_t pixelBytes, bool topDown,
                        int64_t length) {
    if (layout.Empty() || frame.width <= 0 || frame.height < layout.rows || (pixelBytes != 3 && pixelBytes != 4))
        return -1;
    const int64_t rowBytes = static_cast<int64_t>(frame.width) * pixelBytes;
    if (frame.stride < rowBytes) return -1;
    const int64_t offset = topDown ? static_cast<int64_t>(frame.height - layout.rows) * frame.stride : 0;
    const int64_t end = offset + static_cast<int64_t>(layout.rows - 1) * frame.stride + rowBytes;
    return end <= length ? offset : -1;
}

namespace {

// The colour bytes of `width` 4-byte pixels into 3-byte ones. Each pixel is moved as one
// 4-byte word whose fourth byte the next pixel overwrites; the last pixel's three bytes alone,
// so nothing after the row's 3 * width bytes is written.
void PackColours(const uint8_t* from, uint8_t* to, size_t width) {
    if (width == 0) return;
    for (size_t c = 1; c < width; ++c, from += 4, to += 3) std::memcpy(to, from, 4);
    std::memcpy(to, from, 3);
}

// The other way: each 4-byte pixel takes a 4-byte word of colour bytes and gets its own
// fourth byte back; the last pixel's three bytes alone, so nothing after the row is read.
void UnpackColours(const uint8_t* from, uint8_t* to, size_t width) {
    if (width == 0) return;
    for (size_t c = 1; c < width; ++c, from += 3, to += 4) {
        const uint8_t kept = to[3];
        std::memcpy(to, from, 4);
        to[3] = kept;
    }
    std::memcpy(to, from, 3);
}

// Row k of the frame's band meets row k of the band's memory (bottom-up frames) or row
// rows - 1 - k (top-down ones); toBand says which way the colour bytes go.
void CopyPixelBand(const BandLayout& layout, const FrameGeometry& frame, int32_t pixelBytes, bool topDown,
                   uint8_t* frameBand, uint8_t* pixels, bool toBand) {
    if (layout.Empty()) return;
    const size_t rows = static_cast<size_t>(layout.rows);
    const size_t width = static_cast<size_t>(frame.width);
    for (size_t k = 0; k < rows; ++k) {
        uint8_t* frameRow = frameBand + k * static_cast<size_t>(frame.stride);
        uint8_t* bandRow = pixels + (topDown ? rows - 1 - k : k) * static_cast<size_t>(layout.stride);
        if (pixelBytes == 3) {
            if (toBand) std::memcpy(bandRow, frameRow, 3 * width);
            else std::memcpy(frameRow, bandRow, 3 * width);
            continue;
        }
        if (toBand) PackColours(frameRow, bandRow, width);
        else UnpackColours(bandRow, frameRow, width);
    }
}

}  // namespace

void CopyPixelBandIn(const BandLayout& layout, const FrameGeometry& frame, int32_t pixelBytes, bool topDown,
                     const uint8_t* frameBand, uint8_t* pixels) {
    CopyPixelBand(layout, frame, pixelBytes, topDown, const_cast<uint8_t*>(frameBand), pixels, true);
}

void CopyPixelBandOut(const BandLayout& layout, const FrameGeometry& frame, int32_t pixelBytes, bool topDown,
                      const uint8_t* pixels, uint8_t* frameBand) {
    CopyPixelBand(layout, frame, pixelBytes, topDown, frameBand, const_cast<uint8_t*>(pixels), false);
}

}  // namespace kf
