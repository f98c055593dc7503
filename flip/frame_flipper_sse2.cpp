// The frame flipper's SSE2 kernel: the exchange of two rows, 64 and 16 bytes at a time.
// Mirroring needs byte shuffles, so this set leaves the mirror and the turned exchange to the
// plain kernels. Only the first 3 * width bytes of each row are touched.
#include "frame_flipper_kernels.h"
#include "frame_flipper_rows.h"

#include <emmintrin.h>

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
    // The tail in 8s and 1s: an exchange cannot overlap one already done.
    ExchangeTail(a, b, n);
}

}  // namespace

namespace kf {

void InstallSse2FlipKernels(FlipRowKernels& kernels) {
    kernels.name = "sse2";
    kernels.exchange = ExchangeSse2;
}

}  // namespace kf
