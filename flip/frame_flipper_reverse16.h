// The reversal of 16 pixels (48 bytes) held in three 16-byte vectors with byte shuffles, and
// the row kernels built on it: for the SSSE3 set, and for what is left of a row in the AVX2
// set. Each including file compiles these with its own instruction set (legacy or VEX
// encoding), so they live in an unnamed namespace: one file's copy is never used in another's
// place.
//
// Register use: 32-bit x86 has eight vector registers. There the shuffles take their masks
// straight from the table in memory (three of them; the four masks that move a single byte
// become byte shifts), and a group is reversed before the other group of the exchange is
// loaded, so nothing is spilled to the stack (check with objdump -d on the 32-bit objects).
#pragma once
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "frame_flipper_rows.h"

namespace {

constexpr uint8_t Z = 0x80;

// Output vector k of a reversed group of 16 pixels takes from input vector t the bytes the
// mask (k, t) names (Z: none); pairs (k, t) in the order 01, 02, 10, 11, 12, 20, 21. Output
// byte j of the 48 is input byte 45 - 3 * (j / 3) + j % 3.
alignas(16) constexpr uint8_t kReverse48Masks[7][16] = {
    {Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 14},
    {13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, Z},
    {Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 15, Z},
    {15, Z, 11, 12, 13, 8, 9, 10, 5, 6, 7, 2, 3, 4, Z, 0},
    {Z, 0, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z},
    {Z, 12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2},
    {1, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z},
};

// The mask table for one step of a loop. On 32-bit x86 the pointer is hidden from the
// optimiser, which would otherwise hoist the seven masks into registers ahead of the loop and,
// short of registers, copy them to the stack and spill the pixels as well.
inline const __m128i* ReverseMasks() {
    const __m128i* masks = reinterpret_cast<const __m128i*>(kReverse48Masks);
#if defined(__i386__)
    __asm__ volatile("" : "+r"(masks));
#endif
    return masks;
}

struct Pixels16 {
    __m128i v0, v1, v2;
};

// On 32-bit x86: the group is in registers before anything more is loaded, so that the loads
// of the other group are not moved ahead of the shuffles (which would need more registers
// than there are and spill some to the stack).
template <typename Pixels>
inline void HoldInRegisters(Pixels& x) {
#if defined(__i386__)
    __asm__ volatile("" : "+x"(x.v0), "+x"(x.v1), "+x"(x.v2) : : "memory");
#else
    (void)x;
#endif
}

inline Pixels16 Load16(const uint8_t* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
}

inline void Store16(uint8_t* p, const Pixels16& x) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x.v0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), x.v1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), x.v2);
}

inline Pixels16 Reversed16(const Pixels16& x, const __m128i* m) {
#if defined(__i386__)
    // Four of the seven masks move one byte each: byte shifts do that without a load, which
    // leaves three mask loads a group where the eight registers cannot hold the masks.
    const __m128i y1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(x.v1, m[3]), _mm_slli_si128(_mm_srli_si128(x.v0, 15), 14)),
                                    _mm_srli_si128(_mm_slli_si128(x.v2, 15), 14));
    const __m128i y0 = _mm_or_si128(_mm_shuffle_epi8(x.v2, m[1]), _mm_slli_si128(_mm_srli_si128(x.v1, 14), 15));
    const __m128i y2 = _mm_or_si128(_mm_shuffle_epi8(x.v0, m[5]), _mm_srli_si128(_mm_slli_si128(x.v1, 14), 15));
#else
    const __m128i y1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(x.v0, m[2]), _mm_shuffle_epi8(x.v1, m[3])),
                                    _mm_shuffle_epi8(x.v2, m[4]));
    const __m128i y0 = _mm_or_si128(_mm_shuffle_epi8(x.v1, m[0]), _mm_shuffle_epi8(x.v2, m[1]));
    const __m128i y2 = _mm_or_si128(_mm_shuffle_epi8(x.v0, m[5]), _mm_shuffle_epi8(x.v1, m[6]));
#endif
    return {y0, y1, y2};
}

// The 16 pixels at p and the 16 at q change places, each group reversed. Both groups are read
// before either is written, so they may overlap where a mirror needs it: with q = p + 3 * k
// (0 <= k < 16) the result is the mirror of the k + 16 pixels from p, as both stores give the
// shared pixels the same value.
inline void ExchangeReversed16(uint8_t* p, uint8_t* q, const __m128i* masks) {
    Pixels16 x = Reversed16(Load16(p), masks);
    HoldInRegisters(x);
    const Pixels16 y = Load16(q);
    Store16(q, x);
    Store16(p, Reversed16(y, masks));
}

// Row kernels: the mirror of one row, 16 pixels from each end at a time, and the exchange of
// two rows with one reversed; what is left below 16 pixels goes pixel by pixel.
inline void MirrorRowBy16(uint8_t* row, int32_t width) {
    uint8_t* right = row + 3 * static_cast<ptrdiff_t>(width);
    // The two groups come from the ends inward while 32 pixels or more are left between; a
    // middle of 16 to 31 pixels is one overlapping exchange.
    for (; width >= 32; width -= 32, row += 48) ExchangeReversed16(row, right -= 48, ReverseMasks());
    if (width >= 16) ExchangeReversed16(row, right - 48, ReverseMasks());
    else MirrorRowPlain(row, width);
}

inline void ExchangeRowsTurnedBy16(uint8_t* a, uint8_t* b, int32_t width) {
    uint8_t* bEnd = b + 3 * static_cast<ptrdiff_t>(width);
    for (; width >= 16; width -= 16, a += 48) ExchangeReversed16(a, bEnd -= 48, ReverseMasks());
    // Pixels c..W-1 of a still pair with pixels W-1-c..0 of b: the first `width` of b.
    ExchangeRowsTurnedPlain(a, b, width);
}

}  // namespace
