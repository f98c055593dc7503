// The frame flipper's walk over rows and fields, its plain row kernels and the one-time choice
// of kernels. A mode is reduced to whole pictures of rows (the frame, or each field as a
// picture with twice the stride) and each picture to row operations: mirror a row in place,
// exchange two rows, exchange two rows with one of them reversed. Which exchange a picture
// uses is chosen once for the frame; the row loops make no decision.
#include "frame_flipper.h"

#include <cstddef>

#include "frame_flipper_kernels.h"
#include "frame_flipper_rows.h"

using kf::FlipRowKernels;

namespace {

using ExchangeRows = void (*)(uint8_t* a, uint8_t* b, int32_t width);
using MirrorRow = void (*)(uint8_t* row, int32_t width);

void MirrorPlain(uint8_t* row, int32_t width) { MirrorRowPlain(row, width); }
void ExchangePlain(uint8_t* a, uint8_t* b, int32_t width) { ExchangeRowsPlain(a, b, width); }
void ExchangeTurnedPlain(uint8_t* a, uint8_t* b, int32_t width) { ExchangeRowsTurnedPlain(a, b, width); }
void Mirror32Plain(uint8_t* row, int32_t width) { MirrorRow32Plain(row, width); }
void Exchange32Plain(uint8_t* a, uint8_t* b, int32_t width) { ExchangeRows32Plain(a, b, width); }
void ExchangeTurned32Plain(uint8_t* a, uint8_t* b, int32_t width) { ExchangeRows32TurnedPlain(a, b, width); }

// A picture of `rows` rows, `step` bytes apart from `first`, flipped top to bottom by
// `exchange` for each pair of rows; `middle`, when given, is done to an odd middle row (a half
// turn mirrors it in place).
void FlipRows(ExchangeRows exchange, MirrorRow middle, uint8_t* first, int32_t width, int32_t rows, ptrdiff_t step) {
    uint8_t* top = first;
    uint8_t* bottom = first + step * (rows - 1);
    for (int32_t m = rows / 2; m > 0; --m, top += step, bottom -= step) exchange(top, bottom, width);
    if (middle && rows % 2 != 0) middle(top, width);
}

}  // namespace

namespace kf {

const FlipRowKernels kPlainFlipKernels = {"plain", MirrorPlain, ExchangePlain, ExchangeTurnedPlain};
const FlipRowKernels kPlain32FlipKernels = {"plain", Mirror32Plain, Exchange32Plain, ExchangeTurned32Plain};

namespace {

// The walk for pixels of `pixelBytes` bytes; the kernels know the pixel size themselves.
void FlipFrameRows(const FlipRowKernels& k, int32_t pixelBytes, uint8_t* buffer, const FrameGeometry& g, int32_t mode) {
    if (g.width <= 0 || g.height <= 0) return;
    const int64_t rowBytes = pixelBytes * static_cast<int64_t>(g.width);
    if (rowBytes > PTRDIFF_MAX) return;
    if (g.height > 1 && g.stride < rowBytes) return;
    const ptrdiff_t stride = g.stride;
    const bool turn = mode == FlipHalfTurn || mode == FlipFieldsHalfTurn;
    const ExchangeRows exchange = turn ? k.exchangeTurned : k.exchange;
    const MirrorRow middle = turn ? k.mirror : nullptr;
    switch (mode) {
        case FlipVertical:
        case FlipHalfTurn: FlipRows(exchange, middle, buffer, g.width, g.height, stride); break;
        case FlipFieldsVertical:
        case FlipFieldsHalfTurn: {
            // Even field: rows 0, 2, ..., (H + 1) / 2 of them; odd field: rows 1, 3, ..., H / 2 of
            // them. Below three rows no field has two rows, and no doubled stride is formed.
            const ptrdiff_t fieldStep = g.height > 2 ? 2 * stride : 0;
            FlipRows(exchange, middle, buffer, g.width, (g.height + 1) / 2, fieldStep);
            if (g.height > 1) FlipRows(exchange, middle, buffer + stride, g.width, g.height / 2, fieldStep);
            break;
        }
        default: {
            const MirrorRow mirror = k.mirror;
            mirror(buffer, g.width);
            for (int32_t m = 1; m < g.height; ++m) mirror(buffer += stride, g.width);
            break;
        }
    }
}

}  // namespace

void FlipFrameWith(const FlipRowKernels& k, uint8_t* buffer, const FrameGeometry& g, int32_t mode) {
    FlipFrameRows(k, 3, buffer, g, mode);
}

void FlipFrame32With(const FlipRowKernels& k, uint8_t* buffer, const FrameGeometry& g, int32_t mode) {
    FlipFrameRows(k, 4, buffer, g, mode);
}

int FlipBestKernelLevel() {
#ifdef KF_FLIP_X86
    static const int level = X86FlipKernelLevel();
    return level;
#else
    return kFlipLevelPlain;
#endif
}

FlipRowKernels MakeFlipKernels(int level) {
    FlipRowKernels kernels = kPlainFlipKernels;
    if (level > FlipBestKernelLevel()) level = FlipBestKernelLevel();
#ifdef KF_FLIP_X86
    if (level >= kFlipLevelSse2) InstallSse2FlipKernels(kernels);
    if (level >= kFlipLevelSsse3) InstallSsse3FlipKernels(kernels);
    if (level >= kFlipLevelAvx2) InstallAvx2FlipKernels(kernels);
    if (level >= kFlipLevelAvx512Vbmi) InstallAvx512VbmiFlipKernels(kernels);
#endif
    return kernels;
}

FlipRowKernels MakeFlip32Kernels(int level) {
    FlipRowKernels kernels = kPlain32FlipKernels;
    if (level > FlipBestKernelLevel()) level = FlipBestKernelLevel();
#ifdef KF_FLIP_X86
    if (level >= kFlipLevelSse2) InstallSse2Flip32Kernels(kernels);
    if (level >= kFlipLevelAvx2) InstallAvx2Flip32Kernels(kernels);
#endif
    return kernels;
}

namespace {

struct KernelSets {
    FlipRowKernels sets[kFlipLevelCount];
    int count;
};

KernelSets MakeKernelSets(FlipRowKernels (*make)(int level)) {
    KernelSets found{};
    found.count = FlipBestKernelLevel() + 1;
    for (int level = 0; level < found.count; ++level) found.sets[level] = make(level);
    return found;
}

const KernelSets& AvailableKernelSets() {
    static const KernelSets sets = MakeKernelSets(MakeFlipKernels);
    return sets;
}

const KernelSets& Available32KernelSets() {
    static const KernelSets sets = MakeKernelSets(MakeFlip32Kernels);
    return sets;
}

const FlipRowKernels& SetAt(const KernelSets& sets, int index) {
    return sets.sets[index >= 0 && index < sets.count ? index : 0];
}

}  // namespace

int FlipKernelSetCount() { return AvailableKernelSets().count; }
const FlipRowKernels& FlipKernelSet(int index) { return SetAt(AvailableKernelSets(), index); }
int Flip32KernelSetCount() { return Available32KernelSets().count; }
const FlipRowKernels& Flip32KernelSet(int index) { return SetAt(Available32KernelSets(), index); }

void FlipFrame(uint8_t* buffer, const FrameGeometry& geometry, int32_t mode) {
    static const FlipRowKernels& fastest = FlipKernelSet(FlipKernelSetCount() - 1);
    FlipFrameWith(fastest, buffer, geometry, mode);
}

void FlipFrameReference(uint8_t* buffer, const FrameGeometry& geometry, int32_t mode) {
    FlipFrameWith(kPlainFlipKernels, buffer, geometry, mode);
}

void FlipFrame32(uint8_t* buffer, const FrameGeometry& geometry, int32_t mode) {
    static const FlipRowKernels& fastest = Flip32KernelSet(Flip32KernelSetCount() - 1);
    FlipFrame32With(fastest, buffer, geometry, mode);
}

void FlipFrame32Reference(uint8_t* buffer, const FrameGeometry& geometry, int32_t mode) {
    FlipFrame32With(kPlain32FlipKernels, buffer, geometry, mode);
}

}  // namespace kf
