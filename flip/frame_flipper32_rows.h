// The 4-byte pixel row kernels over one vector width: a vector holds kLanes pixels, Reverse
// puts them in the opposite order. Each instruction set's file instantiates them with its own
// vector type, so this header holds the walk once and the files only the loads, stores and
// the reversal. Inline in an unnamed namespace, as frame_flipper_rows.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "frame_flipper_rows.h"

namespace {

// Vec: Load(p), Store(p, v), Reverse(v) and kBytes (bytes a vector, four a pixel).
template <class Vec>
inline void MirrorRow32With(uint8_t* left, uint8_t* right, int32_t pairs) {
    constexpr int32_t lanes = Vec::kBytes / 4;
    for (; pairs >= lanes; pairs -= lanes, left += Vec::kBytes) {
        right -= Vec::kBytes;
        const auto x = Vec::Load(left), y = Vec::Load(right);
        Vec::Store(left, Vec::Reverse(y));
        Vec::Store(right, Vec::Reverse(x));
    }
    for (; pairs > 0; --pairs, left += 4) ExchangePixel32(left, right -= 4);
}

template <class Vec>
inline void ExchangeRows32With(uint8_t* a, uint8_t* b, int32_t width) {
    constexpr int32_t lanes = Vec::kBytes / 4;
    for (; width >= lanes; width -= lanes, a += Vec::kBytes, b += Vec::kBytes) {
        const auto x = Vec::Load(a), y = Vec::Load(b);
        Vec::Store(a, y);
        Vec::Store(b, x);
    }
    for (; width > 0; --width, a += 4, b += 4) ExchangePixel32(a, b);
}

template <class Vec>
inline void ExchangeRows32TurnedWith(uint8_t* a, uint8_t* b, int32_t width) {
    constexpr int32_t lanes = Vec::kBytes / 4;
    b += 4 * static_cast<ptrdiff_t>(width);
    for (; width >= lanes; width -= lanes, a += Vec::kBytes) {
        b -= Vec::kBytes;
        const auto x = Vec::Load(a), y = Vec::Load(b);
        Vec::Store(a, Vec::Reverse(y));
        Vec::Store(b, Vec::Reverse(x));
    }
    for (; width > 0; --width, a += 4) ExchangePixel32(a, b -= 4);
}

}  // namespace
