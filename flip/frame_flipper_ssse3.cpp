// The frame flipper's SSSE3 kernels, used after a run-time processor check: 16 pixels (48
// bytes) reversed with byte shuffles, for the mirror and for the turned exchange of two rows.
// What is left of a row below 16 pixels goes to the plain kernels; nothing outside the first
// 3 * width bytes of a row is read or written.
#include "frame_flipper_kernels.h"

#include <tmmintrin.h>
#include <cpuid.h>

#include <cstddef>

namespace {

// Reversing 16 pixels of 48 bytes: output vector k takes, from input vector t, the bytes that
// the mask of (k, t) names (0x80: none). Byte j of the output is byte 45 - 3 * (j / 3) + j % 3
// of the input.
#define KF_MASK(...) _mm_setr_epi8(__VA_ARGS__)
struct ReverseMasks {
    __m128i m01, m02, m10, m11, m12, m20, m21;
};

inline ReverseMasks Masks() {
    const char z = static_cast<char>(0x80);
    return {KF_MASK(z, z, z, z, z, z, z, z, z, z, z, z, z, z, z, 14),
            KF_MASK(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, z),
            KF_MASK(z, z, z, z, z, z, z, z, z, z, z, z, z, z, 15, z),
            KF_MASK(15, z, 11, 12, 13, 8, 9, 10, 5, 6, 7, 2, 3, 4, z, 0),
            KF_MASK(z, 0, z, z, z, z, z, z, z, z, z, z, z, z, z, z),
            KF_MASK(z, 12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2),
            KF_MASK(1, z, z, z, z, z, z, z, z, z, z, z, z, z, z, z)};
}
#undef KF_MASK

struct Pixels16 {
    __m128i v0, v1, v2;
};

inline Pixels16 Load(const uint8_t* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
}

inline void StoreReversed(uint8_t* p, const Pixels16& x, const ReverseMasks& m) {
    const __m128i y0 = _mm_or_si128(_mm_shuffle_epi8(x.v1, m.m01), _mm_shuffle_epi8(x.v2, m.m02));
    const __m128i y1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(x.v0, m.m10), _mm_shuffle_epi8(x.v1, m.m11)),
                                    _mm_shuffle_epi8(x.v2, m.m12));
    const __m128i y2 = _mm_or_si128(_mm_shuffle_epi8(x.v0, m.m20), _mm_shuffle_epi8(x.v1, m.m21));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), y0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), y1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), y2);
}

// The 16 pixels at p and the 16 at q (not overlapping) change places, each group reversed.
inline void ExchangeReversed16(uint8_t* p, uint8_t* q, const ReverseMasks& m) {
    const Pixels16 x = Load(p), y = Load(q);
    StoreReversed(p, y, m);
    StoreReversed(q, x, m);
}

void MirrorSsse3(uint8_t* row, int32_t width) {
    const ReverseMasks m = Masks();
    uint8_t* right = row + 3 * static_cast<ptrdiff_t>(width);
    // The two groups of 16 come from the ends inward while 32 pixels or more are left between.
    for (; width >= 32; width -= 32, row += 48) ExchangeReversed16(row, right -= 48, m);
    kf::kPlainFlipKernels.mirror(row, width);
}

void ExchangeTurnedSsse3(uint8_t* a, uint8_t* b, int32_t width) {
    const ReverseMasks m = Masks();
    uint8_t* bEnd = b + 3 * static_cast<ptrdiff_t>(width);
    for (; width >= 16; width -= 16, a += 48) ExchangeReversed16(a, bEnd -= 48, m);
    // Pixels c..W-1 of a still pair with pixels W-1-c..0 of b: the first `width` of b.
    kf::kPlainFlipKernels.exchangeTurned(a, b, width);
}

bool HasSsse3() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_SSSE3) != 0 && (edx & bit_SSE2) != 0;
}

}  // namespace

namespace kf {

const FlipRowKernels* Ssse3FlipKernels() {
    if (!HasSsse3()) return nullptr;
    static const FlipRowKernels set = {"ssse3", MirrorSsse3, Sse2FlipKernels()->exchange, ExchangeTurnedSsse3};
    return &set;
}

}  // namespace kf
