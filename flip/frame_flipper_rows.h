// The plain row operations, one pixel pair at a time through a three-byte temporary: the
// reference kernels, and what the vector kernels do with the few pixels left at a row's end
// or middle. Inline in an unnamed namespace: each file that includes this compiles its own
// copy for its own instruction set.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Pixel c with pixel W - 1 - c of one row, for c < W / 2. The right-hand pointer starts one
// past the row's end and steps back before each use, so no pointer ever leaves the frame.
inline void MirrorRowPlain(uint8_t* row, int32_t width) {
    uint8_t* right = row + 3 * static_cast<ptrdiff_t>(width);
    for (int32_t c = width / 2; c > 0; --c, row += 3) ExchangePixel(row, right -= 3);
}

// Pixel c of row a with pixel c of row b.
inline void ExchangeRowsPlain(uint8_t* a, uint8_t* b, int32_t width) {
    for (int32_t c = width; c > 0; --c, a += 3, b += 3) ExchangePixel(a, b);
}

// Pixel c of row a with pixel W - 1 - c of row b.
inline void ExchangeRowsTurnedPlain(uint8_t* a, uint8_t* b, int32_t width) {
    b += 3 * static_cast<ptrdiff_t>(width);
    for (int32_t c = width; c > 0; --c, a += 3) ExchangePixel(a, b -= 3);
}

// The same three for 4-byte pixels (blue, green, red and a fourth byte, which travels with its
// pixel), one 32-bit word at a time.
inline uint32_t LoadPixel32(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}
inline void StorePixel32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
inline void ExchangePixel32(uint8_t* a, uint8_t* b) {
    const uint32_t t = LoadPixel32(a);
    StorePixel32(a, LoadPixel32(b));
    StorePixel32(b, t);
}

inline void MirrorRow32Plain(uint8_t* row, int32_t width) {
    uint8_t* right = row + 4 * static_cast<ptrdiff_t>(width);
    for (int32_t c = width / 2; c > 0; --c, row += 4) ExchangePixel32(row, right -= 4);
}

inline void ExchangeRows32Plain(uint8_t* a, uint8_t* b, int32_t width) {
    for (int32_t c = width; c > 0; --c, a += 4, b += 4) ExchangePixel32(a, b);
}

inline void ExchangeRows32TurnedPlain(uint8_t* a, uint8_t* b, int32_t width) {
    b += 4 * static_cast<ptrdiff_t>(width);
    for (int32_t c = width; c > 0; --c, a += 4) ExchangePixel32(a, b -= 4);
}

// Bytes of two rows exchanged, n of them, for the tails of the vector exchanges (an exchange
// cannot overlap one already done: it would undo it).
inline void ExchangeBytes(uint8_t* a, uint8_t* b, size_t n) {
    for (; n > 0; --n, ++a, ++b) {
        const uint8_t t = *a;
        *a = *b;
        *b = t;
    }
}

// The last n < 16 bytes of an exchange of two rows, 8 at a time and then byte by byte.
inline void ExchangeTail(uint8_t* a, uint8_t* b, size_t n) {
    for (; n >= 8; n -= 8, a += 8, b += 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        std::memcpy(a, &y, 8);
        std::memcpy(b, &x, 8);
    }
    ExchangeBytes(a, b, n);
}

}  // namespace
