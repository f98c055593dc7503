// The built-in clip's picture: a moving test pattern drawn into a packed 24-bit RGB frame.
#pragma once
#include <cstddef>
#include <cstdint>

namespace host {

// Draws frame `index` (from 0) into `frame`, a bottom-up picture of width x height pixels with
// rows `stride` bytes apart (padding bytes are zeroed). Colour bars over the upper part, a
// grey ramp below them, and a white square that moves a few pixels each frame, so every frame
// differs from the one before and the picture shows which way is up and which is left.
void DrawTestPattern(uint8_t* frame, int width, int height, int stride, int index);

}  // namespace host
