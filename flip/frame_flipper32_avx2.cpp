// The 4-byte pixel kernels with AVX2: eight pixels a vector, reversed by one dword permute
// across the lanes.
#include <immintrin.h>

#include "frame_flipper32_rows.h"
#include "frame_flipper_kernels.h"

namespace {

struct Avx2Vec {
    static constexpr int32_t kBytes = 32;
    static __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    // Index i names the source dword, so pixels 0..7 come out as 7..0 while the four bytes within
    // each keep their order.
    static __m256i Reverse(__m256i v) {
        return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    }
};

// Width 21 gives 10 pairs: one vector step swaps 8 from each end, two go singly, and middle pixel
// 10 stays.
void Mirror32Avx2(uint8_t* row, int32_t width) {
    MirrorRow32With<Avx2Vec>(row, row + 4 * static_cast<ptrdiff_t>(width), width / 2);
}
void Exchange32Avx2(uint8_t* a, uint8_t* b, int32_t width) { ExchangeRows32With<Avx2Vec>(a, b, width); }
void ExchangeTurned32Avx2(uint8_t* a, uint8_t* b, int32_t width) { ExchangeRows32TurnedWith<Avx2Vec>(a, b, width); }

}  // namespace

namespace kf {

// Replaces all three kernels, so none from an earlier set remains; the processor must run AVX2,
// which MakeFlip32Kernels ensures by level.
void InstallAvx2Flip32Kernels(FlipRowKernels& kernels) {
    kernels.name = "avx2";
    kernels.mirror = Mirror32Avx2;
    kernels.exchange = Exchange32Avx2;
    kernels.exchangeTurned = ExchangeTurned32Avx2;
}

}  // namespace kf
