// The reversal of 16 pixels (48 bytes) with byte shuffles, and the row kernels built on it:
// for the SSSE3 set, and for what is left of a row in the wider sets. Each including file
// compiles these with its own instruction set (legacy or VEX encoding), so they live in an
// unnamed namespace: one file's copy is never used in another's place.
//
// Five pixels (15 bytes) fit in a 16-byte vector with a byte to spare, so one shuffle reverses
// them: a group of 16 pixels is four overlapping loads (at its bytes 0, 15, 30 and 32), a
// shuffle each, and four overlapping stores, each store's spare byte written again by the
// next; no vector is built from two.
//
// Register use: 32-bit x86 has eight vector registers. The two masks stay in registers there
// too in the loops (as shuffle operands in memory every shuffle is one load more, which made
// the loops a third slower in the cache), and an exchange of two groups that lie apart
// reverses one group a load at a time, so nothing is spilled to the stack
// (tests/cores/check_no_vector_stack.sh checks the 32-bit objects with objdump).
#pragma once
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "frame_flipper_rows.h"

namespace {

constexpr uint8_t Z = 0x80;

// Mask 0: the five pixels in bytes 0..14 reversed into bytes 1..15 (for the loads at 0, 15
// and 30 of a group); mask 1: the five in bytes 1..15 reversed into bytes 0..14 (the load at
// 32, which holds the group's last pixels). The spare byte is zero.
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

// The two masks in registers, for the loops of whole groups.
struct Masks16 {
    __m128i m0, m1;
};

inline Masks16 LoadMasks16() {
    return {_mm_load_si128(reinterpret_cast<const __m128i*>(kReverse5Masks[0])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(kReverse5Masks[1]))};
}

// On 32-bit x86, at each step of a loop: the masks (m0 and m1 of Masks16 or of a wider set's
// masks) are in registers (the optimiser would otherwise take them from memory again at every
// shuffle).
template <typename Masks>
inline void KeepInRegisters(Masks& m) {
#if defined(__i386__)
    __asm__ volatile("" : "+x"(m.m0), "+x"(m.m1));
#else
    (void)m;
#endif
}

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

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }

// The four loads of a group of 16 pixels: pixels 0..4 (and a byte), 5..9, 10..14, and 11..15
// in bytes 1..15.
struct Loads16 {
    __m128i a, b, c, d;
};

inline Loads16 LoadGroup16(const uint8_t* p) { return {Load(p), Load(p + 15), Load(p + 30), Load(p + 32)}; }

// A group's four loads reversed into the 48 bytes at q, from its end down: the spare byte of
// each store (its first) is written again by the next, and the last store is of 8 bytes.
inline void StoreReversed16(uint8_t* q, const Loads16& x, __m128i m0, __m128i m1) {
    Store(q + 32, _mm_shuffle_epi8(x.a, m0));
    Store(q + 17, _mm_shuffle_epi8(x.b, m0));
    Store(q + 2, _mm_shuffle_epi8(x.c, m0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_shuffle_epi8(x.d, m1));
}

// Mask i as a shuffle operand in memory, for a shuffle of its own: on 32-bit x86 the pointer
// is hidden anew each time, so that the optimiser cannot keep the mask in a register.
inline __m128i ShuffleByTable(__m128i x, int i) { return _mm_shuffle_epi8(x, ReverseMasks()[i]); }

// As StoreReversed16, every shuffle with its mask from memory (for code that holds eight
// vectors already).
inline void StoreReversed16ByTable(uint8_t* q, const Loads16& x) {
    Store(q + 32, ShuffleByTable(x.a, 0));
    Store(q + 17, ShuffleByTable(x.b, 0));
    Store(q + 2, ShuffleByTable(x.c, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), ShuffleByTable(x.d, 1));
}

// The 16 pixels at p and the 16 at q change places, each group reversed. Both groups are read
// before either is written, so they may overlap where a mirror needs it: with q = p + 3 * k
// (0 <= k < 16) the result is the mirror of the k + 16 pixels from p, as both groups' stores
// give the shared pixels the same value. Eight vectors held: the masks come from memory.
inline void ExchangeReversed16(uint8_t* p, uint8_t* q) {
    const Loads16 x = LoadGroup16(p);
    const Loads16 y = LoadGroup16(q);
    StoreReversed16ByTable(q, x);
    StoreReversed16ByTable(p, y);
}

// As ExchangeReversed16 for groups that do not overlap: the group at p goes to q a load at a
// time once the group at q is read, which holds at most five vectors besides the masks.
inline void ExchangeReversed16Apart(uint8_t* p, uint8_t* q, const Masks16& m) {
    const Loads16 y = LoadGroup16(q);
    Store(q + 32, _mm_shuffle_epi8(Load(p), m.m0));
    Store(q + 17, _mm_shuffle_epi8(Load(p + 15), m.m0));
    Store(q + 2, _mm_shuffle_epi8(Load(p + 30), m.m0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_shuffle_epi8(Load(p + 32), m.m1));
    StoreReversed16(p, y, m.m0, m.m1);
}

// Within one row the two ends of a mirror meet in the middle, and the descending end starts
// again at each row, which the hardware prefetcher follows badly: the mirrors ask for the
// lines this far ahead of both ends (only lines between the two ends: nothing outside the
// row). The turned exchange walks its rows in order across the frame, which the hardware
// follows; asking there made frames from memory slower.
constexpr ptrdiff_t kAhead = 512;
inline void Prefetch(const uint8_t* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0); }

// What is left in the middle of a mirror once fewer than 32 pixels lie between its ends: 16
// pixels are one group reversed in place (all four loads before the stores), 17 to 31 one
// overlapping exchange, fewer go pixel by pixel.
inline void MirrorMiddle(uint8_t* row, int32_t width) {
    if (width == 16) StoreReversed16ByTable(row, LoadGroup16(row));
    else if (width > 16) ExchangeReversed16(row, row + 3 * static_cast<ptrdiff_t>(width) - 48);
    else MirrorRowPlain(row, width);
}

// Row kernels: the mirror of one row, 16 pixels from each end at a time, and the exchange of
// two rows with one reversed; what is left below 16 pixels goes pixel by pixel.
inline void MirrorRowBy16(uint8_t* row, int32_t width) {
    uint8_t* right = row + 3 * static_cast<ptrdiff_t>(width);
    Masks16 m = LoadMasks16();
    // The two groups come from the ends inward while 32 pixels or more are left between.
    for (; width >= 32; width -= 32, row += 48) {
        if (right - row > 2 * kAhead + 96) {
            Prefetch(row + kAhead + 48);
            Prefetch(right - kAhead - 48);
        }
        KeepInRegisters(m);
        ExchangeReversed16Apart(row, right -= 48, m);
    }
    MirrorMiddle(row, width);
}

inline void ExchangeRowsTurnedBy16(uint8_t* a, uint8_t* b, int32_t width) {
    uint8_t* bEnd = b + 3 * static_cast<ptrdiff_t>(width);
    Masks16 m = LoadMasks16();
    for (; width >= 16; width -= 16, a += 48) {
        KeepInRegisters(m);
        ExchangeReversed16Apart(a, bEnd -= 48, m);
    }
    // Pixels c..W-1 of a still pair with pixels W-1-c..0 of b: the first `width` of b.
    ExchangeRowsTurnedPlain(a, b, width);
}

}  // namespace
