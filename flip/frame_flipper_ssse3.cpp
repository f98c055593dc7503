// The frame flipper's SSSE3 kernels, used after a run-time processor check: 16 pixels (48
// bytes) reversed with byte shuffles, for the mirror and for the turned exchange of two rows.
// What is left of a row below 16 pixels goes to the plain kernels; nothing outside the first
// 3 * width bytes of a row is read or written.
#include "frame_flipper_kernels.h"
#include "frame_flipper_reverse16.h"

#include <tmmintrin.h>
#include <cpuid.h>

#include <cstddef>

namespace {

constexpr uint8_t Z = 0x80;

void MirrorSsse3(uint8_t* row, int32_t width) {
    const ReverseMasks m = Masks();
    uint8_t* right = row + 3 * static_cast<ptrdiff_t>(width);
    // The two groups of 16 come from the ends inward while 32 pixels or more are left between;
    // a middle of 16 to 31 pixels is one overlapping exchange.
    for (; width >= 32; width -= 32, row += 48) ExchangeReversed16(row, right -= 48, m);
    if (width >= 16) ExchangeReversed16(row, right - 48, m);
    else kf::kPlainFlipKernels.mirror(row, width);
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

// Output vector k of a reversed group of 16 pixels (48 bytes) takes from input vector t the
// bytes the mask (k, t) names, 0x80 meaning none: output byte j is input byte
// 45 - 3 * (j / 3) + j % 3. Pairs (k, t) in the order 01, 02, 10, 11, 12, 20, 21.
alignas(16) const uint8_t kReverse48Masks[7][16] = {
    {Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 14},
    {13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, Z},
    {Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 15, Z},
    {15, Z, 11, 12, 13, 8, 9, 10, 5, 6, 7, 2, 3, 4, Z, 0},
    {Z, 0, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z},
    {Z, 12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2},
    {1, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z},
};

const FlipRowKernels* Ssse3FlipKernels() {
    if (!HasSsse3()) return nullptr;
    static const FlipRowKernels set = {"ssse3", MirrorSsse3, Sse2FlipKernels()->exchange, ExchangeTurnedSsse3};
    return &set;
}

}  // namespace kf
