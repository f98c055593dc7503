// The frame flipper's row kernels, for the flipper itself, its faster variants and their
// tests. Every mode is walked over rows by FlipFrameWith and done by three row operations; a
// kernel set supplies them. Portable: the x86 sets live in files of their own.
#pragma once
#include <cstdint>
#include "frame_geometry.h"

namespace kf {

struct FlipRowKernels {
    const char* name;
    // Pixel c with pixel W - 1 - c of one row, for c < W / 2.
    void (*mirror)(uint8_t* row, int32_t width);
    // Pixel c of row a with pixel c of row b (two distinct rows).
    void (*exchange)(uint8_t* a, uint8_t* b, int32_t width);
    // Pixel c of row a with pixel W - 1 - c of row b (two distinct rows).
    void (*exchangeTurned)(uint8_t* a, uint8_t* b, int32_t width);
};

// One pixel pair at a time through a three-byte temporary: the reference.
extern const FlipRowKernels kPlainFlipKernels;

// The frame walk of FlipFrame over any kernel set.
void FlipFrameWith(const FlipRowKernels& kernels, uint8_t* buffer, const FrameGeometry& geometry,
                   int32_t mode);

// Every kernel set this build has that the processor can run, plain first, fastest last.
// FlipFrame uses the last one, chosen once.
int FlipKernelSetCount();
const FlipRowKernels& FlipKernelSet(int index);

// x86 sets (frame_flipper_sse2.cpp, frame_flipper_ssse3.cpp, frame_flipper_avx2.cpp), built
// only where KF_FLIP_X86 is defined; each is null when the processor lacks its instructions.
const FlipRowKernels* Sse2FlipKernels();
const FlipRowKernels* Ssse3FlipKernels();
const FlipRowKernels* Avx2FlipKernels();
// The byte shuffles that reverse 16 pixels held in three 16-byte vectors (see the SSSE3 file).
extern const uint8_t kReverse48Masks[7][16];

}  // namespace kf
