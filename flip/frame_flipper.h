// The frame flipper: rearranges one packed 24-bit (or 32-bit) frame in place by a FlipMode. Portable: no
// platform headers, no state, no allocation.
#pragma once
#include <cstdint>
#include "flip_mode.h"
#include "frame_geometry.h"

namespace kf {

// Rearranges the frame at `buffer` (row m at buffer + m * stride, pixel c at byte 3 * c of its
// row) by `mode`:
//   FlipMirror          every row reversed left to right (also every value without a rule:
//                       0, 6, negative values, ...);
//   FlipVertical        the rows in reverse order;
//   FlipHalfTurn        both at once;
//   FlipFieldsVertical  the even rows 0, 2, 4, ... in reverse order among themselves, and the
//                       odd rows 1, 3, 5, ... among themselves, at every height;
//   FlipFieldsHalfTurn  each of those two fields turned by half a turn within itself; a field
//                       with an odd number of rows has its middle row mirrored in place.
// Every mode is its own inverse. Only the first 3 * width bytes of each row are read or written,
// never a row's padding nor anything after byte 3 * width of the last row; with a positive width
// and height the buffer must hold stride * (height - 1) + 3 * width bytes. Nothing is touched
// when the width or height is 0 or less, or when rows would overlap (a stride below 3 * width
// with more than one row).
void FlipFrame(uint8_t* buffer, const FrameGeometry& geometry, int32_t mode);

// The plain kernel: the same exchanges, one pixel pair at a time through a three-byte
// temporary. The reference against which faster kernels are tested.
void FlipFrameReference(uint8_t* buffer, const FrameGeometry& geometry, int32_t mode);

// The same modes for a frame of 4-byte pixels (blue, green, red and a fourth byte that moves
// with its pixel): pixel c at byte 4 * c of its row, stride * (height - 1) + 4 * width bytes.
void FlipFrame32(uint8_t* buffer, const FrameGeometry& geometry, int32_t mode);
void FlipFrame32Reference(uint8_t* buffer, const FrameGeometry& geometry, int32_t mode);

}  // namespace kf
