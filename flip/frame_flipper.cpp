// The frame flipper's walk over rows and fields, its plain row kernels and the choice of the
// fastest kernel set. A mode is reduced to whole pictures of rows (the frame, or each field as
// a picture with twice the stride) and each picture to three row operations: mirror a row in
// place, exchange two rows, exchange two rows with one of them reversed.
#include "frame_flipper.h"

#include <cstddef>
#include <initializer_list>

#include "frame_flipper_kernels.h"

using kf::FlipRowKernels;

namespace {

inline void ExchangePixel(uint8_t* a, uint8_t* b) {
    const uint8_t t0 = a[0], t1 = a[1], t2 = a[2];
    a[0] = b[0];
    a[1] = b[1];
    a[2] = b[2];
    b[0] = t0;
    b[1] = t1;
    b[2] = t2;
}

// The right-hand pointers start one past the row's end and step back before each use, so no
// pointer ever leaves the frame.
void MirrorPlain(uint8_t* row, int32_t width) {
    uint8_t* right = row + 3 * static_cast<ptrdiff_t>(width);
    for (int32_t c = width / 2; c > 0; --c, row += 3) ExchangePixel(row, right -= 3);
}

void ExchangePlain(uint8_t* a, uint8_t* b, int32_t width) {
    for (int32_t c = width; c > 0; --c, a += 3, b += 3) ExchangePixel(a, b);
}

void ExchangeTurnedPlain(uint8_t* a, uint8_t* b, int32_t width) {
    b += 3 * static_cast<ptrdiff_t>(width);
    for (int32_t c = width; c > 0; --c, a += 3) ExchangePixel(a, b -= 3);
}

// A picture of `rows` rows, `step` bytes apart from `first`, flipped top to bottom, and
// mirrored too when `turn` is set (a half turn; an odd middle row is then mirrored in place).
void FlipRows(const FlipRowKernels& k, uint8_t* first, int32_t width, int32_t rows, ptrdiff_t step,
              bool turn) {
    uint8_t* top = first;
    uint8_t* bottom = first + step * (rows - 1);
    for (int32_t m = rows / 2; m > 0; --m, top += step, bottom -= step) {
        if (turn) k.exchangeTurned(top, bottom, width);
        else k.exchange(top, bottom, width);
    }
    if (turn && rows % 2 != 0) k.mirror(top, width);
}

}  // namespace

namespace kf {

const FlipRowKernels kPlainFlipKernels = {"plain", MirrorPlain, ExchangePlain, ExchangeTurnedPlain};

void FlipFrameWith(const FlipRowKernels& k, uint8_t* buffer, const FrameGeometry& g, int32_t mode) {
    if (g.width <= 0 || g.height <= 0) return;
    const int64_t rowBytes = 3 * static_cast<int64_t>(g.width);
    if (rowBytes > PTRDIFF_MAX) return;
    if (g.height > 1 && g.stride < rowBytes) return;
    const ptrdiff_t stride = g.stride;
    switch (mode) {
    case FlipVertical:
    case FlipHalfTurn:
        FlipRows(k, buffer, g.width, g.height, stride, mode == FlipHalfTurn);
        break;
    case FlipFieldsVertical:
    case FlipFieldsHalfTurn: {
        // Even field: rows 0, 2, ..., (H + 1) / 2 of them; odd field: rows 1, 3, ..., H / 2 of
        // them. Below three rows no field has two rows, and no doubled stride is formed.
        const ptrdiff_t fieldStep = g.height > 2 ? 2 * stride : 0;
        const bool turn = mode == FlipFieldsHalfTurn;
        FlipRows(k, buffer, g.width, (g.height + 1) / 2, fieldStep, turn);
        if (g.height > 1) FlipRows(k, buffer + stride, g.width, g.height / 2, fieldStep, turn);
        break;
    }
    default:
        k.mirror(buffer, g.width);
        for (int32_t m = 1; m < g.height; ++m) k.mirror(buffer += stride, g.width);
        break;
    }
}

namespace {

struct KernelSets {
    const FlipRowKernels* sets[4];
    int count;
};

KernelSets FindKernelSets() {
    KernelSets found{{&kPlainFlipKernels}, 1};
#ifdef KF_FLIP_X86
    for (const FlipRowKernels* set : {Sse2FlipKernels(), Ssse3FlipKernels(), Avx2FlipKernels()})
        if (set) found.sets[found.count++] = set;
#endif
    return found;
}

const KernelSets& AvailableKernelSets() {
    static const KernelSets sets = FindKernelSets();
    return sets;
}

}  // namespace

int FlipKernelSetCount() { return AvailableKernelSets().count; }

const FlipRowKernels& FlipKernelSet(int index) {
    const KernelSets& sets = AvailableKernelSets();
    return *sets.sets[index >= 0 && index < sets.count ? index : 0];
}

}  // namespace kf

void FlipFrame(uint8_t* buffer, const kf::FrameGeometry& geometry, int32_t mode) {
    static const kf::FlipRowKernels& fastest = kf::FlipKernelSet(kf::FlipKernelSetCount() - 1);
    kf::FlipFrameWith(fastest, buffer, geometry, mode);
}

void FlipFrameReference(uint8_t* buffer, const kf::FrameGeometry& geometry, int32_t mode) {
    kf::FlipFrameWith(kf::kPlainFlipKernels, buffer, geometry, mode);
}
