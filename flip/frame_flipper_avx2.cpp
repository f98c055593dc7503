// The frame flipper's AVX2 kernels: the exchange of two rows, 64 bytes a step in 32-byte
// vectors, and the 16-pixel reversal of frame_flipper_reverse16.h compiled here with the VEX
// encoding for the mirror and the turned exchange. A form that reversed two groups at once,
// one in each 128-bit lane, needs an insert for each load pair and an extract for each store
// pair: on the processor measured it was no faster in the 64-bit build and 8 % slower in the
// 32-bit one (docs/benchmarks.md). Nothing outside the first 3 * width bytes of a row is read
// or written.
#include "frame_flipper_kernels.h"
#include "frame_flipper_reverse16.h"

#include <immintrin.h>

#include <cstddef>

namespace {

inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store32(uint8_t* p, __m256i x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }

void MirrorAvx2(uint8_t* row, int32_t width) { MirrorRowBy16(row, width); }
void ExchangeTurnedAvx2(uint8_t* a, uint8_t* b, int32_t width) { ExchangeRowsTurnedBy16(a, b, width); }

void ExchangeAvx2(uint8_t* a, uint8_t* b, int32_t width) {
    size_t n = 3 * static_cast<size_t>(width);
    for (; n >= 64; n -= 64, a += 64, b += 64) {
        const __m256i x0 = Load32(a), x1 = Load32(a + 32);
        const __m256i y0 = Load32(b), y1 = Load32(b + 32);
        Store32(a, y0);
        Store32(a + 32, y1);
        Store32(b, x0);
        Store32(b + 32, x1);
    }
    if (n >= 32) {
        const __m256i x = Load32(a), y = Load32(b);
        Store32(a, y);
        Store32(b, x);
        n -= 32;
        a += 32;
        b += 32;
    }
    if (n >= 16) {
        const __m128i x = Load(a), y = Load(b);
        Store(a, y);
        Store(b, x);
        n -= 16;
        a += 16;
        b += 16;
    }
    // The tail in 8s and 1s: an exchange cannot overlap one already done.
    ExchangeTail(a, b, n);
}

}  // namespace

namespace kf {

void InstallAvx2FlipKernels(FlipRowKernels& kernels) {
    kernels.name = "avx2";
    kernels.mirror = MirrorAvx2;
    kernels.exchange = ExchangeAvx2;
    kernels.exchangeTurned = ExchangeTurnedAvx2;
}

}  // namespace kf
