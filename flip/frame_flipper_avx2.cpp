// The frame flipper's AVX2 kernels. The turned exchange of two rows reverses 32 pixels (96
// bytes) as two groups of 16, one in each 128-bit lane, so each shuffle does the work of two
// SSSE3 ones. The mirror reverses 16 pixels at a time with the SSSE3 shuffles in this file's
// three-operand encoding (on processors that split 256-bit work in two, the lane inserts and
// extractions cost the mirror more than the wider shuffles save), asking ahead for the lines
// of both ends. What is left of a row goes to the 16-pixel kernels compiled here; nothing
// outside the first 3 * width bytes of a row is read or written.
#include "frame_flipper_kernels.h"
#include "frame_flipper_reverse16.h"

#include <immintrin.h>

#include <cstddef>

namespace {

// The 16-pixel masks, each in both lanes.
struct alignas(32) Masks32Table {
    uint8_t bytes[7][32];
};

constexpr Masks32Table MakeMasks32() {
    Masks32Table table{};
    for (int k = 0; k < 7; ++k)
        for (int j = 0; j < 32; ++j) table.bytes[k][j] = kReverse48Masks[k][j % 16];
    return table;
}

constexpr Masks32Table kMasks32 = MakeMasks32();

// As ReverseMasks: on 32-bit x86 the masks stay shuffle operands in memory.
inline const __m256i* Masks32() {
    const __m256i* masks = reinterpret_cast<const __m256i*>(kMasks32.bytes);
#if defined(__i386__)
    __asm__ volatile("" : "+r"(masks));
#endif
    return masks;
}

// Pixels 0..15 of a group of 32 in the low lanes, pixels 16..31 in the high lanes.
struct Pixels32 {
    __m256i v0, v1, v2;
};

inline Pixels32 Load32(const uint8_t* p) {
    const auto half = [p](int t) {
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 48 + 16 * t),
                                   reinterpret_cast<const __m128i*>(p + 16 * t));
    };
    return {half(0), half(1), half(2)};
}

// Each lane's 16 pixels reversed.
inline Pixels32 Reversed32(const Pixels32& x, const __m256i* m) {
#if defined(__i386__)
    // As in Reversed16: the four one-byte moves as byte shifts (within each lane), three mask
    // loads a group.
    const __m256i y1 = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(x.v1, m[3]), _mm256_bslli_epi128(_mm256_bsrli_epi128(x.v0, 15), 14)),
        _mm256_bsrli_epi128(_mm256_bslli_epi128(x.v2, 15), 14));
    const __m256i y0 = _mm256_or_si256(_mm256_shuffle_epi8(x.v2, m[1]), _mm256_bslli_epi128(_mm256_bsrli_epi128(x.v1, 14), 15));
    const __m256i y2 = _mm256_or_si256(_mm256_shuffle_epi8(x.v0, m[5]), _mm256_bsrli_epi128(_mm256_bslli_epi128(x.v1, 14), 15));
#else
    const __m256i y1 = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(x.v0, m[2]), _mm256_shuffle_epi8(x.v1, m[3])),
        _mm256_shuffle_epi8(x.v2, m[4]));
    const __m256i y0 = _mm256_or_si256(_mm256_shuffle_epi8(x.v1, m[0]), _mm256_shuffle_epi8(x.v2, m[1]));
    const __m256i y2 = _mm256_or_si256(_mm256_shuffle_epi8(x.v0, m[5]), _mm256_shuffle_epi8(x.v1, m[6]));
#endif
    return {y0, y1, y2};
}

// Stores the high lanes' pixels (16..31) first: with Reversed32 the 32 pixels come out reversed.
inline void StoreSwapped32(uint8_t* p, const Pixels32& y) {
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(p), reinterpret_cast<__m128i*>(p + 48), y.v0);
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(p + 16), reinterpret_cast<__m128i*>(p + 64), y.v1);
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(p + 32), reinterpret_cast<__m128i*>(p + 80), y.v2);
}

// As ExchangeReversed16, 32 pixels a group: both groups are read before either is written.
inline void ExchangeReversed32(uint8_t* p, uint8_t* q, const __m256i* m) {
    Pixels32 x = Reversed32(Load32(p), m);
    HoldInRegisters(x);
    const Pixels32 y = Load32(q);
    StoreSwapped32(q, x);
    StoreSwapped32(p, Reversed32(y, m));
}

void MirrorAvx2(uint8_t* row, int32_t width) {
    uint8_t* right = row + 3 * static_cast<ptrdiff_t>(width);
    for (; width >= 64; width -= 64, row += 96) {
        // Within one row the two ends meet in the middle; the descending end is not followed
        // well by the hardware prefetcher, so both ends ask for their next lines ahead (only
        // lines between the two ends: nothing outside the row).
        const ptrdiff_t between = right - row;  // 192 bytes at least here
        const uint8_t* nextLeft = between > 544 ? row + 384 : row;
        const uint8_t* nextRight = between > 576 ? right - 480 : right - 96;
        _mm_prefetch(reinterpret_cast<const char*>(nextLeft), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(nextLeft + 64), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(nextRight), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(nextRight + 64), _MM_HINT_T0);
        ExchangeReversed16(row, right - 48, ReverseMasks());
        ExchangeReversed16(row + 48, right -= 96, ReverseMasks());
    }
    MirrorRowBy16(row, width);
}

void ExchangeTurnedAvx2(uint8_t* a, uint8_t* b, int32_t width) {
    uint8_t* bEnd = b + 3 * static_cast<ptrdiff_t>(width);
    for (; width >= 32; width -= 32, a += 96) ExchangeReversed32(a, bEnd -= 96, Masks32());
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
