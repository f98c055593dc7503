// The frame flipper's SSE2 kernels (every x86 processor that runs a current Windows has SSE2):
// the exchange of two rows, 64 and 16 bytes at a time. Mirroring needs byte shuffles and stays
// plain in this set. Only the first 3 * width bytes of each row are touched.
#include "frame_flipper_kernels.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace {

inline void Exchange16(uint8_t* a, uint8_t* b) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), y);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b), x);
}

void ExchangeSse2(uint8_t* a, uint8_t* b, int32_t width) {
    size_t n = 3 * static_cast<size_t>(width);
    for (; n >= 64; n -= 64, a += 64, b += 64) {
        Exchange16(a, b);
        Exchange16(a + 16, b + 16);
        Exchange16(a + 32, b + 32);
        Exchange16(a + 48, b + 48);
    }
    for (; n >= 16; n -= 16, a += 16, b += 16) Exchange16(a, b);
    // An exchange cannot overlap a finished one (it would undo it): the tail goes in 8s and 1s.
    for (; n >= 8; n -= 8, a += 8, b += 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        std::memcpy(a, &y, 8);
        std::memcpy(b, &x, 8);
    }
    for (; n > 0; --n, ++a, ++b) {
        const uint8_t t = *a;
        *a = *b;
        *b = t;
    }
}

}  // namespace

namespace kf {

const FlipRowKernels* Sse2FlipKernels() {
    static const FlipRowKernels set = {"sse2", kPlainFlipKernels.mirror, ExchangeSse2,
                                       kPlainFlipKernels.exchangeTurned};
    return &set;
}

}  // namespace kf
