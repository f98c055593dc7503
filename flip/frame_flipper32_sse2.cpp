// The 4-byte pixel kernels with SSE2: four pixels a vector, reversed by one dword shuffle.
#include <emmintrin.h>

#include "frame_flipper32_rows.h"
#include "frame_flipper_kernels.h"

namespace {

struct Sse2Vec {
    static constexpr int32_t kBytes = 16;
    static __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    // _MM_SHUFFLE names the highest result dword first, so dword 3 takes input 0 and dword 0 takes
    // input 3.
    static __m128i Reverse(__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)); }
};

void Mirror32Sse2(uint8_t* row, int32_t width) {
    MirrorRow32With<Sse2Vec>(row, row + 4 * static_cast<ptrdiff_t>(width), width / 2);
}
void Exchange32Sse2(uint8_t* a, uint8_t* b, int32_t width) { ExchangeRows32With<Sse2Vec>(a, b, width); }
// With width 6, pixels 0 to 3 of a trade with 5 to 2 of b in one vector step; then a's 4 and 5
// trade singly with b's 1 and 0.
void ExchangeTurned32Sse2(uint8_t* a, uint8_t* b, int32_t width) { ExchangeRows32TurnedWith<Sse2Vec>(a, b, width); }

}  // namespace

namespace kf {

// Replaces every plain row operation in the set; a later AVX2 install may overwrite them again.
void InstallSse2Flip32Kernels(FlipRowKernels& kernels) {
    kernels.name = "sse2";
    kernels.mirror = Mirror32Sse2;
    kernels.exchange = Exchange32Sse2;
    kernels.exchangeTurned = ExchangeTurned32Sse2;
}

}  // namespace kf
