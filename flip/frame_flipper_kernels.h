// The frame flipper's row kernels, for the flipper itself, its faster variants and their
// tests. Every mode is walked over rows by FlipFrameWith and done by three row operations; a
// kernel table supplies them. One init, compiled for the baseline processor, fills a table
// from the plain kernels up: each instruction set, from the oldest to the best the processor
// runs, overrides the entries it has a faster kernel for. Portable: the x86 sets live in files
// of their own.
#pragma once
#include <cstdint>

#include "frame_geometry.h"

namespace kf {

struct FlipRowKernels {
    const char* name;  // the last instruction set that filled an entry
    // Pixel c with pixel W - 1 - c of one row, for c < W / 2.
    void (*mirror)(uint8_t* row, int32_t width);
    // Pixel c of row a with pixel c of row b (two distinct rows).
    void (*exchange)(uint8_t* a, uint8_t* b, int32_t width);
    // Pixel c of row a with pixel W - 1 - c of row b (two distinct rows).
    void (*exchangeTurned)(uint8_t* a, uint8_t* b, int32_t width);
};

// Instruction-set levels, each including the ones before it.
enum FlipKernelLevel : int {
    kFlipLevelPlain,
    kFlipLevelSse2,
    kFlipLevelSsse3,
    kFlipLevelAvx2,
    kFlipLevelAvx512Vbmi,  // AVX-512 F, BW and VBMI: byte permutes across 64 bytes
    kFlipLevelCount
};

// One pixel pair at a time through a three-byte temporary: the reference.
extern const FlipRowKernels kPlainFlipKernels;

// The frame walk of FlipFrame over any kernel table.
void FlipFrameWith(const FlipRowKernels& kernels, uint8_t* buffer, const FrameGeometry& geometry, int32_t mode);

// The same for frames of 4-byte pixels: kernels whose rows hold 4 * width bytes, the plain
// set and the sets of each level (SSE2 and AVX2 have their own; the levels between and above
// keep what the one below has), FlipFrame32 using the last.
extern const FlipRowKernels kPlain32FlipKernels;
void FlipFrame32With(const FlipRowKernels& kernels, uint8_t* buffer, const FrameGeometry& geometry, int32_t mode);
FlipRowKernels MakeFlip32Kernels(int level);
int Flip32KernelSetCount();
const FlipRowKernels& Flip32KernelSet(int index);

// The best level this processor and its system run, read once.
int FlipBestKernelLevel();
// The plain table with every level from the first up to `level` (at most the best one)
// overriding what it has.
FlipRowKernels MakeFlipKernels(int level);

// The table of every level from plain to the best, filled once; FlipFrame uses the last.
int FlipKernelSetCount();
const FlipRowKernels& FlipKernelSet(int index);

// The x86 sets (frame_flipper_x86.cpp and one file an instruction set), built only where
// KF_FLIP_X86 is defined. Each Install function overrides the entries its set has.
int X86FlipKernelLevel();
void InstallSse2FlipKernels(FlipRowKernels& kernels);
void InstallSsse3FlipKernels(FlipRowKernels& kernels);
void InstallAvx2FlipKernels(FlipRowKernels& kernels);
void InstallAvx512VbmiFlipKernels(FlipRowKernels& kernels);
void InstallSse2Flip32Kernels(FlipRowKernels& kernels);
void InstallAvx2Flip32Kernels(FlipRowKernels& kernels);

}  // namespace kf
