// The frame flipper's AVX2 kernels, used after a run-time check of the processor and of the
// system's support for its 256-bit state. The turned exchange of two rows reverses 32 pixels
// (96 bytes) as two groups of 16, one in each 128-bit lane, so each shuffle does the work of
// two SSSE3 ones. The mirror reverses 16 pixels at a time with the SSSE3 shuffles in this
// file's three-operand encoding: on a processor that splits 256-bit work in two, the lane
// inserts and extractions cost the mirror more than the wider shuffles save. What is left of
// a row goes to the SSSE3 kernels; nothing outside the first 3 * width bytes of a row is read
// or written.
#include "frame_flipper_kernels.h"
#include "frame_flipper_reverse16.h"

#include <immintrin.h>
#include <cpuid.h>

#include <cstddef>

namespace {

struct ReverseMasks32 {
    __m256i m01, m02, m10, m11, m12, m20, m21;
};

inline ReverseMasks32 Masks32() {
    const auto at = [](int i) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kf::kReverse48Masks[i])));
    };
    return {at(0), at(1), at(2), at(3), at(4), at(5), at(6)};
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

// Reverses each lane's 16 pixels and stores the high lane's (pixels 16..31) first.
inline void StoreReversed32(uint8_t* p, const Pixels32& x, const ReverseMasks32& m) {
    const __m256i y0 = _mm256_or_si256(_mm256_shuffle_epi8(x.v1, m.m01), _mm256_shuffle_epi8(x.v2, m.m02));
    const __m256i y1 = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(x.v0, m.m10), _mm256_shuffle_epi8(x.v1, m.m11)),
        _mm256_shuffle_epi8(x.v2, m.m12));
    const __m256i y2 = _mm256_or_si256(_mm256_shuffle_epi8(x.v0, m.m20), _mm256_shuffle_epi8(x.v1, m.m21));
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(p), reinterpret_cast<__m128i*>(p + 48), y0);
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(p + 16), reinterpret_cast<__m128i*>(p + 64), y1);
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(p + 32), reinterpret_cast<__m128i*>(p + 80), y2);
}

// As the SSSE3 one: both groups are read first, so q = p + 3 * k (0 <= k < 32) mirrors the
// k + 32 pixels from p.
inline void ExchangeReversed32(uint8_t* p, uint8_t* q, const ReverseMasks32& m) {
    const Pixels32 x = Load32(p), y = Load32(q);
    StoreReversed32(p, y, m);
    StoreReversed32(q, x, m);
}

// The SSSE3 set, for what is left of a row. Set by Avx2FlipKernels, which the flipper calls
// once, under its one-time choice of kernels, before any of these kernels runs.
const kf::FlipRowKernels* g_rest = nullptr;

void MirrorAvx2(uint8_t* row, int32_t width) {
    const ReverseMasks m = Masks();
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
        ExchangeReversed16(row, right - 48, m);
        ExchangeReversed16(row + 48, right -= 96, m);
    }
    g_rest->mirror(row, width);
}

void ExchangeTurnedAvx2(uint8_t* a, uint8_t* b, int32_t width) {
    const ReverseMasks32 m = Masks32();
    uint8_t* bEnd = b + 3 * static_cast<ptrdiff_t>(width);
    for (; width >= 32; width -= 32, a += 96) ExchangeReversed32(a, bEnd -= 96, m);
    g_rest->exchangeTurned(a, b, width);
}

bool HasAvx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
    // The system must save the vector registers' upper halves (XCR0 bits 1 and 2).
    unsigned xcr0 = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if ((xcr0 & 6) != 6) return false;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX2) != 0;
}

}  // namespace

namespace kf {

const FlipRowKernels* Avx2FlipKernels() {
    g_rest = Ssse3FlipKernels();
    if (!g_rest || !HasAvx2()) return nullptr;
    static const FlipRowKernels set = {"avx2", MirrorAvx2, Sse2FlipKernels()->exchange, ExchangeTurnedAvx2};
    return &set;
}

}  // namespace kf
