// The reversal of 16 pixels (48 bytes) held in three 16-byte vectors with byte shuffles, for
// the SSSE3 kernels and the AVX2 file's 128-bit work. Each including file compiles these with
// its own instruction set, so they live in an unnamed namespace: one file's copy is never
// used in place of another's.
#pragma once
#include <tmmintrin.h>

#include <cstdint>

#include "frame_flipper_kernels.h"

namespace {

struct ReverseMasks {
    __m128i m01, m02, m10, m11, m12, m20, m21;
};

inline ReverseMasks Masks() {
    const auto at = [](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kf::kReverse48Masks[i])); };
    return {at(0), at(1), at(2), at(3), at(4), at(5), at(6)};
}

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

// The 16 pixels at p and the 16 at q change places, each group reversed. Both groups are read
// before either is written, so they may overlap where a mirror needs it: with q = p + 3 * k
// (0 <= k < 16) the result is the mirror of the k + 16 pixels from p, as both stores give the
// shared pixels the same value.
inline void ExchangeReversed16(uint8_t* p, uint8_t* q, const ReverseMasks& m) {
    const Pixels16 x = Load(p), y = Load(q);
    StoreReversed(p, y, m);
    StoreReversed(q, x, m);
}

}  // namespace
