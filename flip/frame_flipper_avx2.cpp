// The frame flipper's AVX2 kernels: the 16-pixel reversal (frame_flipper_reverse16.h) on two
// groups at once, one in each 128-bit lane, so each shuffle does the work of two SSSE3 ones;
// the lanes are loaded and stored as 16-byte halves. The mirror and the turned exchange of two
// rows go 32 pixels (96 bytes) at a time from each end; what is left of a row goes to the
// 16-pixel kernels compiled here. Nothing outside the first 3 * width bytes of a row is read
// or written.
#include "frame_flipper_kernels.h"
#include "frame_flipper_reverse16.h"

#include <immintrin.h>

#include <cstddef>

namespace {

// Mask 0 of the 16-pixel reversal in both lanes (the loads at byte 32 stay 16-byte ones).
struct alignas(32) Mask32Table {
    uint8_t bytes[32];
};

constexpr Mask32Table MakeMask32() {
    Mask32Table table{};
    for (int j = 0; j < 32; ++j) table.bytes[j] = kReverse5Masks[0][j % 16];
    return table;
}

constexpr Mask32Table kMask32 = MakeMask32();

inline const __m256i* Mask32() { return OperandTable<__m256i>(kMask32.bytes); }

// The loads at bytes 0, 15 and 30 of the two groups of 16 pixels at p (bytes 0 to 47 in the
// low lane, 48 to 95 in the high one).
inline __m256i LoadPair(const uint8_t* p) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 48), reinterpret_cast<const __m128i*>(p));
}

// A pair of loads reversed into the 96 bytes at q: the low lane's group goes to the high half.
inline void StoreReversedPair(uint8_t* q, __m256i x, const __m256i* m) {
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(q), reinterpret_cast<__m128i*>(q + 48), _mm256_shuffle_epi8(x, *m));
}

struct Loads32 {
    __m256i a, b, c;
    __m128i d0, d1;  // the loads at byte 32 of each group
};

inline Loads32 LoadGroup32(const uint8_t* p) {
    return {LoadPair(p), LoadPair(p + 15), LoadPair(p + 30), Load(p + 32), Load(p + 80)};
}

// 32 pixels reversed into q as two groups of 16, from each group's end down, as
// StoreReversed16.
inline void StoreReversed32(uint8_t* q, const Loads32& x, const __m256i* m, const __m128i* m16) {
    StoreReversedPair(q + 32, x.a, m);
    StoreReversedPair(q + 17, x.b, m);
    StoreReversedPair(q + 2, x.c, m);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q + 48), _mm_shuffle_epi8(x.d0, m16[1]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_shuffle_epi8(x.d1, m16[1]));
}

// As ExchangeReversed16Apart, 32 pixels a group: the group at q is read, then the one at p
// goes to q a load at a time.
inline void ExchangeReversed32Apart(uint8_t* p, uint8_t* q, const __m256i* m, const __m128i* m16) {
    const Loads32 y = LoadGroup32(q);
    StoreReversedPair(q + 32, LoadPair(p), m);
    StoreReversedPair(q + 17, LoadPair(p + 15), m);
    StoreReversedPair(q + 2, LoadPair(p + 30), m);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q + 48), _mm_shuffle_epi8(Load(p + 32), m16[1]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_shuffle_epi8(Load(p + 80), m16[1]));
    StoreReversed32(p, y, m, m16);
}

void MirrorAvx2(uint8_t* row, int32_t width) {
    uint8_t* right = row + 3 * static_cast<ptrdiff_t>(width);
    for (; width >= 64; width -= 64, row += 96) {
        if (right - row > 2 * kAhead + 192) {
            Prefetch(row + kAhead + 96);
            Prefetch(row + kAhead + 160);
            Prefetch(right - kAhead - 96);
            Prefetch(right - kAhead - 160);
        }
        ExchangeReversed32Apart(row, right -= 96, Mask32(), ReverseMasks());
    }
    MirrorRowBy16(row, width);
}

void ExchangeTurnedAvx2(uint8_t* a, uint8_t* b, int32_t width) {
    uint8_t* bEnd = b + 3 * static_cast<ptrdiff_t>(width);
    for (; width >= 32; width -= 32, a += 96) ExchangeReversed32Apart(a, bEnd -= 96, Mask32(), ReverseMasks());
    ExchangeRowsTurnedBy16(a, b, width);
}

}  // namespace

namespace kf {

void InstallAvx2FlipKernels(FlipRowKernels& kernels) {
    kernels.name = "avx2";
    kernels.mirror = MirrorAvx2;
    kernels.exchangeTurned = ExchangeTurnedAvx2;
}

}  // namespace kf
