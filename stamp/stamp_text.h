// The stamp text: the one line the stamp filter burns into each frame, made from the frame
// count and the display mode. Pure integer code, no platform and no locale: it builds and runs
// anywhere.
#pragma once
#include <cstddef>
#include <cstdint>
#include "stamp_mode.h"

namespace kf {

// Bytes FormatStamp may write, the terminating NUL included: the longest text is 25
// characters ("Feet:107374182, Frames:15").
constexpr std::size_t kStampTextBytes = 26;

// Writes the text of `count` in `mode` (a StampMode) to `out`, which must hold at least
// kStampTextBytes bytes, and returns `out`. A mode outside 0..7 (negative ones included) gives
// the empty text. Never fails, keeps no state.
char* FormatStamp(uint32_t count, int32_t mode, char* out);

}  // namespace kf
