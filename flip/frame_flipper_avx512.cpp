// The frame flipper's AVX-512 kernels (F, BW and VBMI), used after a run-time check of the
// processor and of the system's support for the 512-bit state. 64 pixels (192 bytes, three
// registers) are reversed with four byte permutes across two registers each, so an exchange
// of two such groups is six loads, eight permutes and six stores, all of whole registers; the
// exchange of two rows moves 64 bytes at a time and ends under a byte mask (masked-off bytes
// are never accessed, so nothing outside the first 3 * width bytes of a row is touched). What
// is left of a row below 64 pixels goes to the 16-pixel kernels compiled here.
//
// Whole registers at fixed offsets on purpose: groups of 21 pixels (63 bytes) under a mask
// need only one permute, but a masked load next to the store just made is held up until that
// store is done, which made such a mirror slower than the AVX2 one. Seven registers at most:
// nothing is spilled, also with the eight registers of 32-bit x86.
#include "frame_flipper_kernels.h"
#include "frame_flipper_reverse16.h"

#include <immintrin.h>

#include <cstddef>

namespace {

// Output byte j of 64 reversed pixels is input byte 189 - 3 * (j / 3) + j % 3. Output
// register k is a two-register permute: of inputs 1 and 2 for k = 0, of 0 and 1 for k = 2,
// and of 1 and 2 for k = 1 but for its byte 62, which is input byte 63 (register 0).
struct alignas(64) PermuteTables {
    uint8_t index[3][64];
};

constexpr PermuteTables MakeReverse64() {
    PermuteTables t{};
    for (int k = 0; k < 3; ++k) {
        const int firstInput = k == 2 ? 0 : 64;  // byte 0 of the two-register table
        for (int b = 0; b < 64; ++b) {
            const int j = 64 * k + b;
            const int from = 189 - 3 * (j / 3) + j % 3 - firstInput;
            t.index[k][b] = static_cast<uint8_t>(from >= 0 ? from : 0);
        }
    }
    return t;
}

constexpr PermuteTables kReverse64 = MakeReverse64();
constexpr __mmask64 kFromFirstRegister = __mmask64{1} << 62;

inline const __m512i* Reverse64Index() { return OperandTable<__m512i>(kReverse64.index); }

struct Pixels64 {
    __m512i v0, v1, v2;
};

inline Pixels64 Load64(const uint8_t* p) {
    return {_mm512_loadu_si512(p), _mm512_loadu_si512(p + 64), _mm512_loadu_si512(p + 128)};
}

inline void Store64(uint8_t* p, const Pixels64& x) {
    _mm512_storeu_si512(p, x.v0);
    _mm512_storeu_si512(p + 64, x.v1);
    _mm512_storeu_si512(p + 128, x.v2);
}

inline Pixels64 Reversed64(const Pixels64& x, const __m512i* index) {
    __m512i y1 = _mm512_permutex2var_epi8(x.v1, _mm512_load_si512(index + 1), x.v2);
    y1 = _mm512_mask_permutexvar_epi8(y1, kFromFirstRegister, _mm512_set1_epi8(63), x.v0);
    const __m512i y0 = _mm512_permutex2var_epi8(x.v1, _mm512_load_si512(index), x.v2);
    const __m512i y2 = _mm512_permutex2var_epi8(x.v0, _mm512_load_si512(index + 2), x.v1);
    return {y0, y1, y2};
}

// As ExchangeReversed16, 64 pixels a group (the groups must not overlap here).
inline void ExchangeReversed64(uint8_t* p, uint8_t* q, const __m512i* index) {
    Pixels64 x = Reversed64(Load64(p), index);
    HoldInRegisters(x);
    const Pixels64 y = Load64(q);
    Store64(q, x);
    Store64(p, Reversed64(y, index));
}

void MirrorAvx512(uint8_t* row, int32_t width) {
    uint8_t* right = row + 3 * static_cast<ptrdiff_t>(width);
    for (; width >= 128; width -= 128, row += 192) ExchangeReversed64(row, right -= 192, Reverse64Index());
    MirrorRowBy16(row, width);
}

void ExchangeTurnedAvx512(uint8_t* a, uint8_t* b, int32_t width) {
    uint8_t* bEnd = b + 3 * static_cast<ptrdiff_t>(width);
    for (; width >= 64; width -= 64, a += 192) ExchangeReversed64(a, bEnd -= 192, Reverse64Index());
    ExchangeRowsTurnedBy16(a, b, width);
}

void ExchangeAvx512(uint8_t* a, uint8_t* b, int32_t width) {
    size_t n = 3 * static_cast<size_t>(width);
    for (; n >= 128; n -= 128, a += 128, b += 128) {
        const __m512i x0 = _mm512_loadu_si512(a), x1 = _mm512_loadu_si512(a + 64);
        const __m512i y0 = _mm512_loadu_si512(b), y1 = _mm512_loadu_si512(b + 64);
        _mm512_storeu_si512(a, y0);
        _mm512_storeu_si512(a + 64, y1);
        _mm512_storeu_si512(b, x0);
        _mm512_storeu_si512(b + 64, x1);
    }
    for (; n >= 64; n -= 64, a += 64, b += 64) {
        const __m512i x = _mm512_loadu_si512(a), y = _mm512_loadu_si512(b);
        _mm512_storeu_si512(a, y);
        _mm512_storeu_si512(b, x);
    }
    if (n > 0) {
        const __mmask64 bytes = (__mmask64{1} << n) - 1;  // n < 64
        const __m512i x = _mm512_maskz_loadu_epi8(bytes, a), y = _mm512_maskz_loadu_epi8(bytes, b);
        _mm512_mask_storeu_epi8(a, bytes, y);
        _mm512_mask_storeu_epi8(b, bytes, x);
    }
}

}  // namespace

namespace kf {

void InstallAvx512VbmiFlipKernels(FlipRowKernels& kernels) {
    kernels.name = "avx512vbmi";
    kernels.mirror = MirrorAvx512;
    kernels.exchange = ExchangeAvx512;
    kernels.exchangeTurned = ExchangeTurnedAvx512;
}

}  // namespace kf
