// The frame flipper's SSSE3 kernels: 16 pixels (48 bytes) reversed with byte shuffles, for
// the mirror and for the turned exchange of two rows (frame_flipper_reverse16.h). What is left
// of a row below 16 pixels goes pixel by pixel; nothing outside the first 3 * width bytes of a
// row is read or written.
#include "frame_flipper_kernels.h"
#include "frame_flipper_reverse16.h"

namespace {

void MirrorSsse3(uint8_t* row, int32_t width) { MirrorRowBy16(row, width); }
void ExchangeTurnedSsse3(uint8_t* a, uint8_t* b, int32_t width) { ExchangeRowsTurnedBy16(a, b, width); }

}  // namespace

namespace kf {

void InstallSsse3FlipKernels(FlipRowKernels& kernels) {
    kernels.name = "ssse3";
    kernels.mirror = MirrorSsse3;
    kernels.exchangeTurned = ExchangeTurnedSsse3;
}

}  // namespace kf
