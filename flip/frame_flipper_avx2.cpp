// The frame flipper's AVX2 kernels: the lane reversal of frame_flipper_reverse16.h on groups
// of 32 pixels (96 bytes, three 32-byte vectors). Each output vector is two lanes: its two
// sources are each two 16-byte loads joined (a load into each half), shuffled in their lanes
// and ored, and it is stored whole. The mirror and the turned exchange of two rows go 32
// pixels at a time from each end, what is left of a row to the 16-pixel kernels compiled
// here; the exchange of two rows moves 64 bytes at a time. Nothing outside the first
// 3 * width bytes of a row is read or written.
#include "frame_flipper_kernels.h"
#include "frame_flipper_reverse16.h"

#include <immintrin.h>

#include <cstddef>

namespace {

// Output vector k of a reversed group of 32 pixels comes from two 32-byte loads at bases[k][0]
// and bases[k][1] of the input group, each shuffled within its lanes by masks[k][i] and ored,
// the two lanes swapped at the end: the high input lanes make the low output lane. Each output
// lane's 18 source bytes must lie in the two loads' lanes, which for the first and the last
// output vector takes one byte beyond the group (byte 96 for the first, byte -1 for the last;
// its mask never uses it). Inside a row that byte belongs to the row, so only the groups at a
// row's ends are reversed otherwise (kReverse32Lanes).
struct alignas(32) Reverse32Table {
    uint8_t masks[3][2][32];
    int32_t bases[3][2];
};

constexpr int32_t From32(int32_t j) { return 93 - 3 * (j / 3) + j % 3; }

// Whether the output lane whose bytes begin at `out` finds every source byte in the lane that
// begins `lane` bytes (0 or 16) into the loads at a and b.
constexpr bool Covers(int32_t out, int32_t a, int32_t b, int32_t lane) {
    for (int32_t j = out; j < out + 16; ++j) {
        const int32_t from = From32(j);
        const bool inA = from >= a + lane && from < a + lane + 16;
        const bool inB = from >= b + lane && from < b + lane + 16;
        if (!inA && !inB) return false;
    }
    return true;
}

constexpr Reverse32Table MakeReverse32() {
    Reverse32Table t{};
    for (int32_t k = 0; k < 3; ++k) {
        // Loads inside the group where they can be, else one byte out.
        bool found = false;
        for (int32_t reach = 0; reach <= 1 && !found; ++reach)
            for (int32_t a = -reach; a <= 64 + reach && !found; ++a)
                for (int32_t b = a; b <= 64 + reach && !found; ++b)
                    if (Covers(32 * k, a, b, 16) && Covers(32 * k + 16, a, b, 0)) {
                        t.bases[k][0] = a;
                        t.bases[k][1] = b;
                        found = true;
                    }
        for (int32_t half = 0; half < 2; ++half) {
            const int32_t lane = 16 * half;                      // the input lane of this mask half
            const int32_t out = 32 * k + (half == 0 ? 16 : 0);  // the output lane it makes
            const int32_t a = t.bases[k][0] + lane, b = t.bases[k][1] + lane;
            for (int32_t i = 0; i < 16; ++i) {
                const int32_t from = From32(out + i);
                const bool inA = from >= a && from < a + 16;
                t.masks[k][0][lane + i] = inA ? static_cast<uint8_t>(from - a) : Z;
                t.masks[k][1][lane + i] = inA ? Z : static_cast<uint8_t>(from - b);
            }
        }
    }
    return t;
}

constexpr Reverse32Table kReverse32 = MakeReverse32();
static_assert(kReverse32.bases[0][1] == 65 && kReverse32.bases[1][0] >= 0 && kReverse32.bases[1][1] <= 64 &&
                  kReverse32.bases[2][0] == -1,
              "only the first output vector reads past the group, only the last before it");

// The same reversal inside the group: each of the six output lanes from two 16-byte loads,
// joined two lanes to a vector (a load into each half), for the groups at a row's ends.
constexpr LaneReversal<32> kReverse32Lanes = MakeLaneReversal<32>();

struct Reverse32Masks {
    const __m256i* swapped;  // kReverse32: m[2k] and m[2k + 1] for output vector k
    const __m256i* lanes;    // kReverse32Lanes: m[k] and m[3 + k]
};

inline Reverse32Masks Masks32() {
    return {OperandTable<__m256i>(kReverse32.masks), OperandTable<__m256i>(kReverse32Lanes.maskA)};
}

inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Output vector k (bytes 32k to 32k + 31) of the 32 pixels at p reversed, reading one byte
// beyond the group for k = 0 and one before it for k = 2.
inline __m256i ReversedVector32(const uint8_t* p, int32_t k, const __m256i* m) {
    const __m256i a = _mm256_shuffle_epi8(Load32(p + kReverse32.bases[k][0]), m[2 * k]);
    const __m256i b = _mm256_shuffle_epi8(Load32(p + kReverse32.bases[k][1]), m[2 * k + 1]);
    return _mm256_permute4x64_epi64(_mm256_or_si256(a, b), 0x4E);
}

// The same inside the group.
inline __m256i LoadLanes(const uint8_t* p, int32_t lowOffset, int32_t highOffset) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + highOffset),
                               reinterpret_cast<const __m128i*>(p + lowOffset));
}
inline __m256i ReversedVector32Within(const uint8_t* p, int32_t k, const __m256i* m) {
    const int32_t low = 2 * k, high = 2 * k + 1;
    const __m256i a = LoadLanes(p, kReverse32Lanes.offsetA[low], kReverse32Lanes.offsetA[high]);
    const __m256i b = LoadLanes(p, kReverse32Lanes.offsetB[low], kReverse32Lanes.offsetB[high]);
    return _mm256_or_si256(_mm256_shuffle_epi8(a, m[k]), _mm256_shuffle_epi8(b, m[3 + k]));
}

// Which bytes next to a group may be read: the one after it, the one before it, both or
// neither.
enum Reach { kWithin = 0, kAfter = 1, kBefore = 2, kAround = 3 };

template <int kReach>
inline __m256i ReversedVector32At(const uint8_t* p, int32_t k, const Reverse32Masks& m) {
    const bool reaches = k == 1 || (k == 0 && (kReach & kAfter)) || (k == 2 && (kReach & kBefore));
    return reaches ? ReversedVector32(p, k, m.swapped) : ReversedVector32Within(p, k, m.lanes);
}

inline void Store32(uint8_t* p, __m256i x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }

struct Vectors3 {
    __m256i v0, v1, v2;
};

// As ExchangeReversed16Apart, 32 pixels a group (the groups must not overlap); kReachP and
// kReachQ say which bytes next to each group belong to the row.
template <int kReachP, int kReachQ>
inline void ExchangeReversed32Apart(uint8_t* p, uint8_t* q, const Reverse32Masks& m) {
    Vectors3 x{ReversedVector32At<kReachP>(p, 0, m), ReversedVector32At<kReachP>(p, 1, m),
               ReversedVector32At<kReachP>(p, 2, m)};
    HoldInRegisters(x);
    Store32(p, ReversedVector32At<kReachQ>(q, 0, m));
    StepBarrier();
    Store32(p + 32, ReversedVector32At<kReachQ>(q, 1, m));
    StepBarrier();
    Store32(p + 64, ReversedVector32At<kReachQ>(q, 2, m));
    Store32(q, x.v0);
    Store32(q + 32, x.v1);
    Store32(q + 64, x.v2);
}

inline void PrefetchBothEnds(const uint8_t* row, const uint8_t* right) {
    if (right - row > 2 * kAhead + 192) {
        Prefetch(row + kAhead + 96);
        Prefetch(row + kAhead + 160);
        Prefetch(right - kAhead - 96);
        Prefetch(right - kAhead - 160);
    }
}

void MirrorAvx2(uint8_t* row, int32_t width) {
    uint8_t* right = row + 3 * static_cast<ptrdiff_t>(width);
    const Reverse32Masks m = Masks32();
    // The left group reads the byte after it and the right one the byte before it: inside the
    // row, between the two ends, and not yet written (a load of bytes just stored would wait
    // for the stores).
    for (; width >= 64; width -= 64, row += 96) {
        PrefetchBothEnds(row, right);
        ExchangeReversed32Apart<kAfter, kBefore>(row, right -= 96, m);
    }
    // 32 to 63 pixels between the ends: one more pair of 16-pixel groups, then the middle.
    if (width >= 32) {
        ExchangeReversed16Apart(row, right - 48, Reverse16Masks());
        width -= 32;
        row += 48;
    }
    MirrorMiddle(row, width);
}

// Groups of row a from its start and of row b from its end, each reading the byte on the side
// it moves to, as in the mirror; but the last pair, when no pixels are left over, ends both
// rows.
void ExchangeTurnedAvx2(uint8_t* a, uint8_t* b, int32_t width) {
    uint8_t* bEnd = b + 3 * static_cast<ptrdiff_t>(width);
    const Reverse32Masks m = Masks32();
    for (; width > 32; width -= 32, a += 96) ExchangeReversed32Apart<kAfter, kBefore>(a, bEnd -= 96, m);
    if (width == 32) {
        ExchangeReversed32Apart<kWithin, kWithin>(a, bEnd - 96, m);
        return;
    }
    ExchangeRowsTurnedBy16(a, b, width);
}

void ExchangeAvx2(uint8_t* a, uint8_t* b, int32_t width) {
    size_t n = 3 * static_cast<size_t>(width);
    for (; n >= 64; n -= 64, a += 64, b += 64) {
        const __m256i x0 = Load32(a), x1 = Load32(a + 32);
        const __m256i y0 = Load32(b), y1 = Load32(b + 32);
        Store32(a, y0);
        Store32(a + 32, y1);
        Store32(b, x0);
        Store32(b + 32, x1);
    }
    if (n >= 32) {
        const __m256i x = Load32(a), y = Load32(b);
        Store32(a, y);
        Store32(b, x);
        n -= 32;
        a += 32;
        b += 32;
    }
    if (n >= 16) {
        const __m128i x = Load(a), y = Load(b);
        Store(a, y);
        Store(b, x);
        n -= 16;
        a += 16;
        b += 16;
    }
    // The tail in 8s and 1s: an exchange cannot overlap one already done.
    ExchangeTail(a, b, n);
}

}  // namespace

namespace kf {

void InstallAvx2FlipKernels(FlipRowKernels& kernels) {
    kernels.name = "avx2";
    kernels.mirror = MirrorAvx2;
    kernels.exchange = ExchangeAvx2;
    kernels.exchangeTurned = ExchangeTurnedAvx2;
}

}  // namespace kf
