// Which of the frame flipper's x86 kernel sets this processor and its system run, read once
// from the processor's feature bits. Compiled for the baseline processor (no -m options): it
// runs before any vector code is chosen.
#include <cpuid.h>

#include "frame_flipper_kernels.h"

namespace {

// XCR0: the state the system saves on a thread switch (bit 1 SSE, 2 AVX, 5 to 7 AVX-512).
unsigned long long SavedState() {
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<unsigned long long>(high) << 32) | low;
}

}  // namespace

namespace kf {

int X86FlipKernelLevel() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return kFlipLevelPlain;
    if ((edx & bit_SSE2) == 0) return kFlipLevelPlain;
    if ((ecx & bit_SSSE3) == 0) return kFlipLevelSse2;
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return kFlipLevelSsse3;
    const unsigned long long state = SavedState();
    if ((state & 0x6) != 0x6) return kFlipLevelSsse3;
    unsigned eax7 = 0, ebx7 = 0, ecx7 = 0, edx7 = 0;
    if (!__get_cpuid_count(7, 0, &eax7, &ebx7, &ecx7, &edx7) || (ebx7 & bit_AVX2) == 0) return kFlipLevelSsse3;
    if ((state & 0xE6) != 0xE6) return kFlipLevelAvx2;
    if ((ebx7 & bit_AVX512F) == 0 || (ebx7 & bit_AVX512BW) == 0 || (ecx7 & bit_AVX512VBMI) == 0) return kFlipLevelAvx2;
    return kFlipLevelAvx512Vbmi;
}

}  // namespace kf
