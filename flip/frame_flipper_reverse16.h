// The reversal of 16 pixels (48 bytes) with byte shuffles, and the row kernels built on it:
// for the SSSE3 set, and for what is left of a row in the wider sets. Each including file
// compiles these with its own instruction set (legacy or VEX encoding), so they live in an
// unnamed namespace: one file's copy is never used in another's place.
//
// A group is reversed a 16-byte lane of its output at a time: output byte j of a group of N
// pixels is input byte 3 * (N - 1) - 3 * (j / 3) + j % 3, and the sixteen bytes of one output
// lane come from 18 input bytes in a row (a pixel split at each end). Two 16-byte loads, at the
// first of those bytes and two bytes on, hold them all; a shuffle of each (the bytes the other
// gives zeroed) and an or make the lane, stored whole. A group is three loads' worth of bytes
// read twice and three full stores, none overlapping another.
//
// Register use: 32-bit x86 has eight vector registers. The masks are shuffle operands in
// memory there, and an exchange of two groups holds one group's three reversed lanes while the
// other is reversed a lane at a time, so nothing is spilled to the stack (tests/cores checks
// the 32-bit objects with objdump).
#pragma once
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "frame_flipper_rows.h"

namespace {

constexpr uint8_t Z = 0x80;

// The lanes of a reversed group of kPixels pixels (a multiple of 16): for output lane l, the
// offsets in the input group of its two loads, and their shuffle masks. maskA holds every
// lane's first mask, then maskB every second one, so that two lanes' masks side by side are
// one 32-byte operand for the AVX2 set.
template <int32_t kPixels>
struct alignas(32) LaneReversal {
    static constexpr int32_t kBytes = 3 * kPixels;
    static constexpr int32_t kLanes = kBytes / 16;
    uint8_t maskA[kLanes][16];
    uint8_t maskB[kLanes][16];
    int32_t offsetA[kLanes];
    int32_t offsetB[kLanes];
};

template <int32_t kPixels>
constexpr LaneReversal<kPixels> MakeLaneReversal() {
    static_assert(kPixels % 16 == 0, "a group fills whole 16-byte lanes");
    LaneReversal<kPixels> t{};
    for (int32_t lane = 0; lane < t.kLanes; ++lane) {
        int32_t low = t.kBytes, high = -1;
        for (int32_t j = 16 * lane; j < 16 * lane + 16; ++j) {
            const int32_t from = 3 * (kPixels - 1) - 3 * (j / 3) + j % 3;
            low = from < low ? from : low;
            high = from > high ? from : high;
        }
        // high - low is 17: the first load from `low`, the second ending at `high`.
        t.offsetA[lane] = low;
        t.offsetB[lane] = high - 15;
        for (int32_t b = 0; b < 16; ++b) {
            const int32_t j = 16 * lane + b;
            const int32_t from = 3 * (kPixels - 1) - 3 * (j / 3) + j % 3;
            const bool inA = from <= low + 15;
            t.maskA[lane][b] = inA ? static_cast<uint8_t>(from - low) : Z;
            t.maskB[lane][b] = inA ? Z : static_cast<uint8_t>(from - t.offsetB[lane]);
        }
    }
    return t;
}

constexpr LaneReversal<16> kReverse16 = MakeLaneReversal<16>();

// Masks of the five-pixel reversal, for the last group of a mirror, which may overlap the
// group it is exchanged with. Mask 0: the five pixels in bytes 0..14 reversed into bytes
// 1..15 (for the loads at 0, 15 and 30 of a group); mask 1: the five in bytes 1..15 reversed
// into bytes 0..14 (the load at 32, which holds the group's last pixels). The spare byte is
// zero.
alignas(16) constexpr uint8_t kReverse5Masks[2][16] = {
    {Z, 12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2},
    {13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, Z},
};

// A table of shuffle operands as vectors of type V, for one step of a loop. On 32-bit x86 the
// pointer is hidden from the optimiser, which would otherwise hoist the table into registers
// ahead of the loop and, short of registers, copy it to the stack and spill the pixels as well.
template <typename V>
inline const V* OperandTable(const void* table) {
    const V* vectors = static_cast<const V*>(table);
#if defined(__i386__)
    __asm__ volatile("" : "+r"(vectors));
#endif
    return vectors;
}

inline const __m128i* ReverseMasks() { return OperandTable<__m128i>(kReverse5Masks); }
inline const __m128i* Reverse16Masks() { return OperandTable<__m128i>(kReverse16.maskA); }

// On 32-bit x86: the values are in registers before anything more is loaded, so that later
// loads are not moved ahead of the work on them (which would need more registers than there
// are and spill some to the stack).
template <typename Pixels>
inline void HoldInRegisters(Pixels& x) {
#if defined(__i386__)
    __asm__ volatile("" : "+x"(x.v0), "+x"(x.v1), "+x"(x.v2) : : "memory");
#else
    (void)x;
#endif
}

// On 32-bit x86: what was computed is done before the next step begins (see HoldInRegisters).
inline void StepBarrier() {
#if defined(__i386__)
    __asm__ volatile("" : : : "memory");
#endif
}

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }

// Output lane `lane` of the 16 pixels at p reversed; m: Reverse16Masks().
inline __m128i ReversedLane16(const uint8_t* p, int32_t lane, const __m128i* m) {
    const __m128i a = _mm_shuffle_epi8(Load(p + kReverse16.offsetA[lane]), m[lane]);
    const __m128i b = _mm_shuffle_epi8(Load(p + kReverse16.offsetB[lane]), m[kReverse16.kLanes + lane]);
    return _mm_or_si128(a, b);
}

struct Lanes3 {
    __m128i v0, v1, v2;
};

// The 16 pixels at p and the 16 at q change places, each group reversed; the groups must not
// overlap. The group at p is reversed into registers, then the one at q is reversed into p a
// lane at a time.
inline void ExchangeReversed16Apart(uint8_t* p, uint8_t* q, const __m128i* m) {
    Lanes3 x{ReversedLane16(p, 0, m), ReversedLane16(p, 1, m), ReversedLane16(p, 2, m)};
    HoldInRegisters(x);
    Store(p, ReversedLane16(q, 0, m));
    StepBarrier();
    Store(p + 16, ReversedLane16(q, 1, m));
    StepBarrier();
    Store(p + 32, ReversedLane16(q, 2, m));
    Store(q, x.v0);
    Store(q + 16, x.v1);
    Store(q + 32, x.v2);
}

// The four loads of a group of 16 pixels for the five-pixel reversal: pixels 0..4 (and a
// byte), 5..9, 10..14, and 11..15 in bytes 1..15.
struct Loads16 {
    __m128i a, b, c, d;
};

inline Loads16 LoadGroup16(const uint8_t* p) { return {Load(p), Load(p + 15), Load(p + 30), Load(p + 32)}; }

// A group's four loads reversed into the 48 bytes at q, from its end down: the spare byte of
// each store (its first) is written again by the next, and the last store is of 8 bytes.
inline void StoreReversed16(uint8_t* q, const Loads16& x, const __m128i* m) {
    Store(q + 32, _mm_shuffle_epi8(x.a, m[0]));
    Store(q + 17, _mm_shuffle_epi8(x.b, m[0]));
    Store(q + 2, _mm_shuffle_epi8(x.c, m[0]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_shuffle_epi8(x.d, m[1]));
}

// The 16 pixels at p and the 16 at q change places, each group reversed. Both groups are read
// before either is written, so they may overlap where a mirror needs it: with q = p + 3 * k
// (0 <= k < 16) the result is the mirror of the k + 16 pixels from p, as both groups' stores
// give the shared pixels the same value.
inline void ExchangeReversed16(uint8_t* p, uint8_t* q, const __m128i* m) {
    const Loads16 x = LoadGroup16(p);
    const Loads16 y = LoadGroup16(q);
    StoreReversed16(q, x, m);
    StoreReversed16(p, y, m);
}

// Within one row the two ends of a mirror meet in the middle, and the descending end starts
// again at each row, which the hardware prefetcher follows badly: the mirrors ask for the
// lines this far ahead of both ends (only lines between the two ends: nothing outside the
// row). The turned exchange walks its rows in order across the frame, which the hardware
// follows; asking there made frames from memory slower.
constexpr ptrdiff_t kAhead = 512;
inline void Prefetch(const uint8_t* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0); }

// What is left in the middle of a mirror once fewer than 32 pixels lie between its ends: 16
// to 31 pixels are one overlapping exchange, fewer go pixel by pixel.
inline void MirrorMiddle(uint8_t* row, int32_t width) {
    if (width >= 16) ExchangeReversed16(row, row + 3 * static_cast<ptrdiff_t>(width) - 48, ReverseMasks());
    else MirrorRowPlain(row, width);
}

// Row kernels: the mirror of one row, 16 pixels from each end at a time, and the exchange of
// two rows with one reversed; what is left below 16 pixels goes pixel by pixel.
inline void MirrorRowBy16(uint8_t* row, int32_t width) {
    uint8_t* right = row + 3 * static_cast<ptrdiff_t>(width);
    // The two groups come from the ends inward while 32 pixels or more are left between.
    for (; width >= 32; width -= 32, row += 48) {
        if (right - row > 2 * kAhead + 96) {
            Prefetch(row + kAhead + 48);
            Prefetch(right - kAhead - 48);
        }
        ExchangeReversed16Apart(row, right -= 48, Reverse16Masks());
    }
    MirrorMiddle(row, width);
}

inline void ExchangeRowsTurnedBy16(uint8_t* a, uint8_t* b, int32_t width) {
    uint8_t* bEnd = b + 3 * static_cast<ptrdiff_t>(width);
    for (; width >= 16; width -= 16, a += 48) ExchangeReversed16Apart(a, bEnd -= 48, Reverse16Masks());
    // Pixels c..W-1 of a still pair with pixels W-1-c..0 of b: the first `width` of b.
    ExchangeRowsTurnedPlain(a, b, width);
}

}  // namespace
