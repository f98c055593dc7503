// Frame geometry shared by both filters: width and height as configured, and the stride of a
// packed 24-bit RGB row padded to four bytes. Portable: no Windows headers.
#pragma once
#include <cstdint>

namespace kf {

// Bytes from one row to the next: ((width * 24 + 31) / 32) * 4, division toward zero, as the
// settings interfaces define it. Computed in 64 bits so that no width overflows; the result is
// brought back to 32 bits with two's complement wrap-around, which is what the 32-bit formula
// gives for every width where it does not overflow. Rows of other pixel sizes (a header's
// bitCount) are padded the same way.
constexpr int32_t ComputeStride(int32_t width, int32_t bitsPerPixel = 24) {
    const int64_t bits = static_cast<int64_t>(width) * bitsPerPixel + 31;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((bits / 32) * 4)));
}

struct FrameGeometry {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
};

constexpr FrameGeometry MakeGeometry(int32_t width, int32_t height) {
    return FrameGeometry{width, height, ComputeStride(width)};
}

// The size both filters start with, until SetFormat gives another: 720 x 480, stride 2160.
constexpr FrameGeometry kDefaultGeometry = MakeGeometry(720, 480);

// Bytes a frame of this geometry occupies: stride * (height - 1) + 3 * width, the last row
// without its padding. Zero when width or height is 0 or less; -1 when it cannot be held in
// 64 bits or the stride is not positive for a positive width (such a frame never fits).
constexpr int64_t FrameBytes(const FrameGeometry& g) {
    if (g.width <= 0 || g.height <= 0) return 0;
    if (g.stride <= 0) return -1;
    return static_cast<int64_t>(g.stride) * (g.height - 1) + static_cast<int64_t>(g.width) * 3;
}

// The same for pixels of `pixelBytes` bytes (3 or 4): stride * (height - 1) + pixelBytes * width.
constexpr int64_t FrameBytes(const FrameGeometry& g, int32_t pixelBytes) {
    if (g.width <= 0 || g.height <= 0) return 0;
    if (g.stride <= 0) return -1;
    return static_cast<int64_t>(g.stride) * (g.height - 1) + static_cast<int64_t>(g.width) * pixelBytes;
}

}  // namespace kf
