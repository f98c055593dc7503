// The frame flipper's AVX2 kernels: the 16-pixel reversal (frame_flipper_reverse16.h) on two
// groups at once, one in each 128-bit lane, so each shuffle does the work of two SSSE3 ones;
// the lanes are loaded and stored as 16-byte halves. The mirror and the turned exchange of two
// rows go 32 pixels (96 bytes) at a time from each end; what is left of a row goes to the
// 16-pixel kernels compiled here. The exchange of two rows moves 64 bytes at a time. Nothing
// outside the first 3 * width bytes of a row is read or written.
#include "frame_flipper_kernels.h"
#include "frame_flipper_reverse16.h"

#include <immintrin.h>

#include <cstddef>

namespace {

// The two masks of the 16-pixel reversal, each in both lanes.
struct alignas(32) Mask32Table {
    uint8_t bytes[2][32];
};

constexpr Mask32Table MakeMask32() {
    Mask32Table table{};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 32; ++j) table.bytes[i][j] = kReverse5Masks[i][j % 16];
    return table;
}

constexpr Mask32Table kMask32 = MakeMask32();

// The masks of a step of 32 pixels, in registers.
struct Masks32 {
    __m256i m0, m1;
};

inline Masks32 LoadMasks32() {
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(kMask32.bytes[0])),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(kMask32.bytes[1]))};
}

// As KeepInRegisters for Masks16.
inline void KeepInRegisters(Masks32& m) {
#if defined(__i386__)
    __asm__ volatile("" : "+x"(m.m0), "+x"(m.m1));
#else
    (void)m;
#endif
}

// The loads at bytes 0, 15, 30 and 32 of the two groups of 16 pixels at p (bytes 0 to 47 in
// the low lane, 48 to 95 in the high one).
inline __m256i LoadPair(const uint8_t* p) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 48), reinterpret_cast<const __m128i*>(p));
}

// A pair of loads reversed into the 96 bytes at q: the low lane's group goes to the high half.
inline void StoreReversedPair(uint8_t* q, __m256i x, __m256i m0) {
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(q), reinterpret_cast<__m128i*>(q + 48), _mm256_shuffle_epi8(x, m0));
}

// The pair of loads at byte 32 (each group's last pixels) reversed into 8 bytes at q and at
// q + 48.
inline void StoreReversedEnds(uint8_t* q, __m256i x, __m256i m1) {
    const __m256i y = _mm256_shuffle_epi8(x, m1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q + 48), _mm256_castsi256_si128(y));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm256_extracti128_si256(y, 1));
}

struct Loads32 {
    __m256i a, b, c, d;
};

inline Loads32 LoadGroup32(const uint8_t* p) { return {LoadPair(p), LoadPair(p + 15), LoadPair(p + 30), LoadPair(p + 32)}; }

// On 32-bit x86 the four loads are done, in registers, before the next step (see
// HoldInRegisters in frame_flipper_reverse16.h).
inline void HoldInRegisters(Loads32& x) {
#if defined(__i386__)
    __asm__ volatile("" : "+x"(x.a), "+x"(x.b), "+x"(x.c), "+x"(x.d) : : "memory");
#else
    (void)x;
#endif
}

// 32 pixels reversed into q as two groups of 16, from each group's end down, as
// StoreReversed16.
inline void StoreReversed32(uint8_t* q, const Loads32& x, const Masks32& m) {
    StoreReversedPair(q + 32, x.a, m.m0);
    StoreReversedPair(q + 17, x.b, m.m0);
    StoreReversedPair(q + 2, x.c, m.m0);
    StoreReversedEnds(q, x.d, m.m1);
}

// As ExchangeReversed16Apart, 32 pixels a group: the group at q is read, then the one at p
// goes to q a load at a time: four vectors held besides the masks.
inline void ExchangeReversed32Apart(uint8_t* p, uint8_t* q, const Masks32& m) {
    Loads32 y = LoadGroup32(q);
    HoldInRegisters(y);
    StoreReversedPair(q + 32, LoadPair(p), m.m0);
    StoreReversedPair(q + 17, LoadPair(p + 15), m.m0);
    StoreReversedPair(q + 2, LoadPair(p + 30), m.m0);
    StoreReversedEnds(q, LoadPair(p + 32), m.m1);
    StoreReversed32(p, y, m);
}

void MirrorAvx2(uint8_t* row, int32_t width) {
    uint8_t* right = row + 3 * static_cast<ptrdiff_t>(width);
    Masks32 m = LoadMasks32();
    for (; width >= 64; width -= 64, row += 96) {
        if (right - row > 2 * kAhead + 192) {
            Prefetch(row + kAhead + 96);
            Prefetch(row + kAhead + 160);
            Prefetch(right - kAhead - 96);
            Prefetch(right - kAhead - 160);
        }
        KeepInRegisters(m);
        ExchangeReversed32Apart(row, right -= 96, m);
    }
    MirrorRowBy16(row, width);
}

void ExchangeTurnedAvx2(uint8_t* a, uint8_t* b, int32_t width) {
    uint8_t* bEnd = b + 3 * static_cast<ptrdiff_t>(width);
    Masks32 m = LoadMasks32();
    for (; width >= 32; width -= 32, a += 96) {
        KeepInRegisters(m);
        ExchangeReversed32Apart(a, bEnd -= 96, m);
    }
    ExchangeRowsTurnedBy16(a, b, width);
}

inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store32(uint8_t* p, __m256i x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }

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
