// The frame flipper: the documented frames pixel by pixel and byte by byte, the field modes at
// every height class, geometries that must leave the buffer alone, and a sweep of small
// geometries checked against a model of where each pixel goes, in buffers that end at a guard
// page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frame_flipper.h"
#include "frame_flipper_kernels.h"
#include "guarded_buffer.h"

namespace {

constexpr uint8_t kPadding = 0xEE;

// A pixel named by a letter, as three bytes that also catch a pixel whose bytes get reordered.
void PutPixel(uint8_t* at, char name) {
    at[0] = static_cast<uint8_t>(name);
    at[1] = static_cast<uint8_t>(name ^ 0x55);
    at[2] = static_cast<uint8_t>(name ^ 0xAA);
}
char PixelName(const uint8_t* at) {
    const char name = static_cast<char>(at[0]);
    return at[1] == static_cast<uint8_t>(name ^ 0x55) && at[2] == static_cast<uint8_t>(name ^ 0xAA) ? name : '?';
}

// Rows of letters in memory order, in a buffer padded with kPadding to the stride.
std::vector<uint8_t> MakeFrame(const std::vector<std::string>& rows, int32_t stride) {
    std::vector<uint8_t> frame(rows.size() * stride, kPadding);
    for (size_t m = 0; m < rows.size(); ++m)
        for (size_t c = 0; c < rows[m].size(); ++c) PutPixel(&frame[m * stride + 3 * c], rows[m][c]);
    return frame;
}
std::vector<std::string> ReadRows(const std::vector<uint8_t>& frame, int32_t width, int32_t stride) {
    std::vector<std::string> rows(frame.size() / stride);
    for (size_t m = 0; m < rows.size(); ++m)
        for (int32_t c = 0; c < width; ++c) rows[m] += PixelName(&frame[m * stride + 3 * c]);
    return rows;
}

// Where pixel (row, column) of a width x height frame goes under `mode`: each field is the
// rows of one parity, flipped or turned within itself.
void Destination(int32_t mode, int32_t width, int32_t height, int32_t& row, int32_t& column) {
    const bool mirror = mode != FlipVertical && mode != FlipFieldsVertical;
    const bool flipRows = mode >= FlipVertical && mode <= FlipFieldsHalfTurn;
    const bool fields = mode == FlipFieldsVertical || mode == FlipFieldsHalfTurn;
    if (mirror) column = width - 1 - column;
    if (flipRows && !fields) row = height - 1 - row;
    if (fields) {
        const int32_t parity = row % 2, rowsInField = (height - parity + 1) / 2;
        row = parity + 2 * (rowsInField - 1 - row / 2);
    }
}

const int32_t kModes[] = {FlipMirror, FlipVertical, FlipHalfTurn, FlipFieldsVertical, FlipFieldsHalfTurn, 0,
                          6,          -1,           INT32_MIN,    INT32_MAX};

void FillPattern(uint8_t* bytes, size_t n, uint32_t seed) {
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>(seed >> 24);
    }
}

}  // namespace

TEST(FrameFlipper, DocumentedFrames) {
    const std::vector<std::string> w3h4 = {"abc", "def", "ghi", "jkl"};
    const std::vector<std::string> w2h8 = {"ab", "cd", "ef", "gh", "ij", "kl", "mn", "op"};
    const std::vector<std::string> w3h3 = {"abc", "def", "ghi"};
    struct Case {
        std::vector<std::string> before;
        int32_t width, stride, mode;
        std::vector<std::string> after;
    } cases[] = {
        {w3h4, 3, 12, FlipMirror, {"cba", "fed", "ihg", "lkj"}},
        {w3h4, 3, 12, FlipVertical, {"jkl", "ghi", "def", "abc"}},
        {w3h4, 3, 12, FlipHalfTurn, {"lkj", "ihg", "fed", "cba"}},
        {w3h4, 3, 12, FlipFieldsVertical, {"ghi", "jkl", "abc", "def"}},
        {w3h4, 3, 12, FlipFieldsHalfTurn, {"ihg", "lkj", "cba", "fed"}},
        {w2h8, 2, 8, FlipFieldsVertical, {"mn", "op", "ij", "kl", "ef", "gh", "ab", "cd"}},
        {w2h8, 2, 8, FlipFieldsHalfTurn, {"nm", "po", "ji", "lk", "fe", "hg", "ba", "dc"}},
        {w3h3, 3, 12, FlipVertical, {"ghi", "def", "abc"}},
        {w3h3, 3, 12, FlipHalfTurn, {"ihg", "fed", "cba"}},
        {{"abc"}, 3, 12, FlipVertical, {"abc"}},
        {{"abc"}, 3, 12, FlipHalfTurn, {"cba"}},
        {{"a", "b", "c"}, 1, 4, FlipMirror, {"a", "b", "c"}},
        {{"a", "b", "c"}, 1, 4, FlipVertical, {"c", "b", "a"}},
        // A height of 2 mod 4: the fields' middle rows (2 and 3) are mirrored by the half turn.
        {{"ab", "cd", "ef", "gh", "ij", "kl"}, 2, 8, FlipFieldsVertical, {"ij", "kl", "ef", "gh", "ab", "cd"}},
        {{"ab", "cd", "ef", "gh", "ij", "kl"}, 2, 8, FlipFieldsHalfTurn, {"ji", "lk", "fe", "hg", "ba", "dc"}},
        // An odd height: even field 0, 2, 4 and odd field 1, 3, each within itself.
        {{"ab", "cd", "ef", "gh", "ij"}, 2, 8, FlipFieldsVertical, {"ij", "gh", "ef", "cd", "ab"}},
        {{"ab", "cd", "ef", "gh", "ij"}, 2, 8, FlipFieldsHalfTurn, {"ji", "hg", "fe", "dc", "ba"}},
        {{"abc", "def", "ghi", "jkl", "mno", "pqr", "stu"},
         3,
         12,
         FlipFieldsVertical,
         {"stu", "pqr", "mno", "jkl", "ghi", "def", "abc"}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> frame = MakeFrame(c.before, c.stride);
        const int32_t height = static_cast<int32_t>(c.before.size());
        kf::FlipFrame(frame.data(), kf::FrameGeometry{c.width, height, c.stride}, c.mode);
        EXPECT_EQ(ReadRows(frame, c.width, c.stride), c.after) << c.width << "x" << height << " mode " << c.mode;
        for (int32_t m = 0; m < height; ++m)
            for (int32_t b = 3 * c.width; b < c.stride; ++b) ASSERT_EQ(frame[m * c.stride + b], kPadding);
    }
}

TEST(FrameFlipper, DocumentedBytes) {
    const std::vector<uint8_t> before = {0x10, 0x11, 0x12, 0x20, 0x21, 0x22, 0xEE, 0xEE,
                                         0x30, 0x31, 0x32, 0x40, 0x41, 0x42, 0xEE, 0xEE};
    struct {
        int32_t mode;
        std::vector<uint8_t> after;
    } cases[] = {
        {FlipMirror, {0x20, 0x21, 0x22, 0x10, 0x11, 0x12, 0xEE, 0xEE, 0x40, 0x41, 0x42, 0x30, 0x31, 0x32, 0xEE, 0xEE}},
        {FlipVertical,
         {0x30, 0x31, 0x32, 0x40, 0x41, 0x42, 0xEE, 0xEE, 0x10, 0x11, 0x12, 0x20, 0x21, 0x22, 0xEE, 0xEE}},
        {FlipHalfTurn,
         {0x40, 0x41, 0x42, 0x30, 0x31, 0x32, 0xEE, 0xEE, 0x20, 0x21, 0x22, 0x10, 0x11, 0x12, 0xEE, 0xEE}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> frame = before;
        kf::FlipFrame(frame.data(), kf::FrameGeometry{2, 2, 8}, c.mode);
        EXPECT_EQ(frame, c.after) << "mode " << c.mode;
    }
}

TEST(FrameFlipper, LeavesTheBufferAloneWithoutAFrame) {
    // No pixels (width or height 0 or less), or rows that would overlap or run backwards.
    const kf::FrameGeometry geometries[] = {
        {0, 4, 0},          {-1, 4, -4}, {-10, 4, -24}, {INT32_MIN, 2, 0}, {3, 0, 12},  {3, -5, 12},
        {3, INT32_MIN, 12}, {0, 0, 0},   {3, 2, 8},     {3, 2, 0},         {3, 2, -12}, {1, 3, INT32_MIN},
    };
    std::vector<uint8_t> original(64);
    FillPattern(original.data(), original.size(), 7);
    for (const kf::FrameGeometry& g : geometries) {
        for (int32_t mode : kModes) {
            std::vector<uint8_t> buffer = original;
            kf::FlipFrame(buffer.data() + 32, g, mode);
            EXPECT_EQ(buffer, original) << g.width << "x" << g.height << " stride " << g.stride << " mode " << mode;
        }
    }
}

TEST(FrameFlipper, OneRowNeedsNoStride) {
    std::vector<uint8_t> frame = MakeFrame({"abcd"}, 12);
    kf::FlipFrame(frame.data(), kf::FrameGeometry{4, 1, 0}, FlipHalfTurn);
    EXPECT_EQ(ReadRows(frame, 4, 12), std::vector<std::string>{"dcba"});
}

// Every mode on the frame at `front` in `buffer`, pixels of `pixelBytes` bytes: the result is
// the model's, and a second flip gives back the original (the buffer's other bytes untouched).
template <class Flip>
void ExpectModelAndUndo(Flip flip, kftest::GuardedBuffer& buffer, size_t front, const kf::FrameGeometry& g,
                        int32_t pixelBytes, uint32_t seed) {
    const int32_t width = g.width, height = g.height, stride = g.stride;
    uint8_t* frame = buffer.Data() + front;
    std::vector<uint8_t> original(buffer.Size());
    for (int32_t mode : kModes) {
        FillPattern(original.data(), original.size(), seed);
        std::vector<uint8_t> expected = original;
        for (int32_t m = 0; m < height; ++m) {
            for (int32_t c = 0; c < width; ++c) {
                int32_t toRow = m, toColumn = c;
                Destination(mode, width, height, toRow, toColumn);
                std::memcpy(&expected[front + toRow * stride + pixelBytes * toColumn],
                            &original[front + m * stride + pixelBytes * c], pixelBytes);
            }
        }
        std::memcpy(buffer.Data(), original.data(), original.size());
        flip(frame, g, mode);
        ASSERT_EQ(0, std::memcmp(buffer.Data(), expected.data(), expected.size()))
            << width << "x" << height << " stride " << stride << " mode " << mode;
        flip(frame, g, mode);
        ASSERT_EQ(0, std::memcmp(buffer.Data(), original.data(), original.size()))
            << "twice: " << width << "x" << height << " stride " << stride << " mode " << mode;
    }
}

TEST(FrameFlipper, SmallGeometriesFollowTheModelAndUndoThemselves) {
    // Every mode at widths and heights 1 to 9, with the tightest stride, the padded one and a
    // wider one, in a buffer that ends at the frame's last byte (a guard page follows) and has
    // a few sentinel bytes in front; for the flipper and for its plain reference kernel.
    constexpr size_t kFront = 16;
    for (auto flip : {kf::FlipFrame, kf::FlipFrameReference})
        for (int32_t height = 1; height <= 9; ++height) {
            for (int32_t width = 1; width <= 9; ++width) {
                for (int32_t stride : {3 * width, kf::ComputeStride(width), kf::ComputeStride(width) + 13}) {
                    const kf::FrameGeometry g{width, height, stride};
                    const size_t frameBytes = static_cast<size_t>(kf::FrameBytes(g));
                    kftest::GuardedBuffer buffer(kFront + frameBytes);
                    ExpectModelAndUndo(flip, buffer, kFront, g, 3, static_cast<uint32_t>(width * 97 + height));
                }
            }
        }
}

TEST(FrameFlipper, FourBytePixelsFollowTheModelAndUndoThemselves) {
    // The same sweep for 4-byte pixels, which move with all four bytes: widths to 9 and a few
    // wider ones, tight and padded strides, in buffers that end at the frame's last byte; the
    // geometries without a frame leave the buffer alone.
    constexpr size_t kFront = 16;
    for (auto flip : {kf::FlipFrame32, kf::FlipFrame32Reference})
        for (int32_t height = 1; height <= 9; ++height) {
            for (int32_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 64, 129}) {
                for (int32_t stride : {4 * width, 4 * width + 12}) {
                    const kf::FrameGeometry g{width, height, stride};
                    const size_t frameBytes = static_cast<size_t>(kf::FrameBytes(g, 4));
                    kftest::GuardedBuffer buffer(kFront + frameBytes);
                    ExpectModelAndUndo(flip, buffer, kFront, g, 4, static_cast<uint32_t>(width * 89 + height));
                }
            }
        }
    std::vector<uint8_t> original(64);
    FillPattern(original.data(), original.size(), 3);
    for (const kf::FrameGeometry& g : {kf::FrameGeometry{0, 4, 0}, kf::FrameGeometry{3, 0, 12},
                                       kf::FrameGeometry{3, 2, 11}, kf::FrameGeometry{-2, 2, 8}}) {
        std::vector<uint8_t> buffer = original;
        kf::FlipFrame32(buffer.data() + 16, g, FlipHalfTurn);
        EXPECT_EQ(buffer, original) << g.width << "x" << g.height << " stride " << g.stride;
    }
}

TEST(FrameFlipper, FastKernelsMatchThePlainOne) {
    // Each kernel set the processor runs, against the plain kernels: widths 1 to 200 and some
    // around the vector sizes beyond (the widest groups are 64 pixels, a mirror takes two),
    // every height class of the field modes, tight, padded and wide strides, in buffers that
    // end at the frame's last byte and in buffers that begin at its first, each end right
    // against an inaccessible page.
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 200; ++w) widths.push_back(w);
    for (int32_t w : {255, 256, 257, 383, 384, 385, 640, 1279, 1280, 1281, 1920}) widths.push_back(w);
    const int32_t modes[] = {FlipMirror, FlipVertical, FlipHalfTurn, FlipFieldsVertical, FlipFieldsHalfTurn, -1};
    ASSERT_GE(kf::FlipKernelSetCount(), 1);
    EXPECT_STREQ(kf::FlipKernelSet(0).name, "plain");
    for (int set = 1; set < kf::FlipKernelSetCount(); ++set) {
        const kf::FlipRowKernels& kernels = kf::FlipKernelSet(set);
        std::printf("kernel set %s\n", kernels.name);
        for (int32_t width : widths) {
            for (int32_t height : {1, 2, 3, 4, 5, 6, 7, 9}) {
                for (int32_t stride : {3 * width, kf::ComputeStride(width), kf::ComputeStride(width) + 20}) {
                    const kf::FrameGeometry g{width, height, stride};
                    for (kftest::GuardedBuffer::Guard guard :
                         {kftest::GuardedBuffer::Guard::AfterEnd, kftest::GuardedBuffer::Guard::BeforeStart}) {
                        kftest::GuardedBuffer buffer(static_cast<size_t>(kf::FrameBytes(g)), guard);
                        std::vector<uint8_t> expected(buffer.Size());
                        for (int32_t mode : modes) {
                            FillPattern(buffer.Data(), buffer.Size(),
                                        static_cast<uint32_t>(width * 131 + height * 7 + mode));
                            std::memcpy(expected.data(), buffer.Data(), buffer.Size());
                            kf::FlipFrameReference(expected.data(), g, mode);
                            kf::FlipFrameWith(kernels, buffer.Data(), g, mode);
                            ASSERT_EQ(0, std::memcmp(buffer.Data(), expected.data(), expected.size()))
                                << kernels.name << ": " << width << "x" << height << " stride " << stride << " mode "
                                << mode
                                << (guard == kftest::GuardedBuffer::Guard::BeforeStart ? " (guard before)"
                                                                                       : " (guard after)");
                        }
                    }
                }
            }
        }
    }
}

TEST(FrameFlipper, RowKernelsStayInTheirRowsAtEveryWidth) {
    // Each set's three row kernels against the plain ones at every width from 1 to 4097 (every
    // remainder of every group size, and rows wider than the prefetch distance), each row right
    // against an inaccessible page at its start or at its end, the two rows of an exchange
    // each way round: a kernel that touches a byte outside 3 * width faults.
    constexpr int32_t kMaxWidth = 4097;
    constexpr size_t kMaxBytes = 3 * static_cast<size_t>(kMaxWidth);
    using Guard = kftest::GuardedBuffer::Guard;
    kftest::GuardedBuffer endsAtGuard(kMaxBytes, Guard::AfterEnd), startsAtGuard(kMaxBytes, Guard::BeforeStart);
    kftest::GuardedBuffer otherEnd(kMaxBytes, Guard::AfterEnd), otherStart(kMaxBytes, Guard::BeforeStart);
    std::vector<uint8_t> expectedA(kMaxBytes), expectedB(kMaxBytes);
    const kf::FlipRowKernels& plain = kf::kPlainFlipKernels;
    for (int set = 1; set < kf::FlipKernelSetCount(); ++set) {
        const kf::FlipRowKernels& k = kf::FlipKernelSet(set);
        for (int32_t width = 1; width <= kMaxWidth; ++width) {
            const size_t bytes = 3 * static_cast<size_t>(width);
            uint8_t* const rowsAtEnd[2] = {endsAtGuard.Data() + kMaxBytes - bytes, otherEnd.Data() + kMaxBytes - bytes};
            uint8_t* const rowsAtStart[2] = {startsAtGuard.Data(), otherStart.Data()};
            const uint32_t seed = static_cast<uint32_t>(width * 2654435761u);
            for (uint8_t* row : {rowsAtEnd[0], rowsAtStart[0]}) {
                FillPattern(row, bytes, seed);
                std::memcpy(expectedA.data(), row, bytes);
                plain.mirror(expectedA.data(), width);
                k.mirror(row, width);
                ASSERT_EQ(0, std::memcmp(row, expectedA.data(), bytes)) << k.name << " mirror, width " << width;
            }
            // a ends at a guard and b starts at one, then a starts at one and b ends at one.
            const std::pair<uint8_t*, uint8_t*> pairs[] = {{rowsAtEnd[0], rowsAtStart[1]},
                                                           {rowsAtStart[0], rowsAtEnd[1]}};
            for (const auto& [a, b] : pairs) {
                for (bool turned : {false, true}) {
                    FillPattern(a, bytes, seed + 1);
                    FillPattern(b, bytes, seed + 2);
                    std::memcpy(expectedA.data(), a, bytes);
                    std::memcpy(expectedB.data(), b, bytes);
                    (turned ? plain.exchangeTurned : plain.exchange)(expectedA.data(), expectedB.data(), width);
                    (turned ? k.exchangeTurned : k.exchange)(a, b, width);
                    ASSERT_EQ(0, std::memcmp(a, expectedA.data(), bytes))
                        << k.name << (turned ? " turned" : "") << " exchange, first row, width " << width;
                    ASSERT_EQ(0, std::memcmp(b, expectedB.data(), bytes))
                        << k.name << (turned ? " turned" : "") << " exchange, second row, width " << width;
                }
            }
        }
    }
}

TEST(FrameFlipper, FastFourBytePixelKernelsMatchThePlainOne) {
    // The 4-byte pixel sets against their plain kernels: widths 1 to 100 and some beyond,
    // every height class of the field modes, tight and wide strides, buffers against a guard
    // page at either end.
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 100; ++w) widths.push_back(w);
    for (int32_t w : {127, 128, 129, 255, 256, 257, 640, 719, 720, 1920}) widths.push_back(w);
    const int32_t modes[] = {FlipMirror, FlipVertical, FlipHalfTurn, FlipFieldsVertical, FlipFieldsHalfTurn, -1};
    ASSERT_GE(kf::Flip32KernelSetCount(), 1);
    EXPECT_STREQ(kf::Flip32KernelSet(0).name, "plain");
    for (int set = 1; set < kf::Flip32KernelSetCount(); ++set) {
        const kf::FlipRowKernels& kernels = kf::Flip32KernelSet(set);
        std::printf("4-byte kernel set %s\n", kernels.name);
        for (int32_t width : widths) {
            for (int32_t height : {1, 2, 3, 4, 5, 6, 7, 9}) {
                for (int32_t stride : {4 * width, 4 * width + 20}) {
                    const kf::FrameGeometry g{width, height, stride};
                    for (kftest::GuardedBuffer::Guard guard :
                         {kftest::GuardedBuffer::Guard::AfterEnd, kftest::GuardedBuffer::Guard::BeforeStart}) {
                        kftest::GuardedBuffer buffer(static_cast<size_t>(kf::FrameBytes(g, 4)), guard);
                        std::vector<uint8_t> expected(buffer.Size());
                        for (int32_t mode : modes) {
                            FillPattern(buffer.Data(), buffer.Size(),
                                        static_cast<uint32_t>(width * 37 + height * 11 + mode));
                            std::memcpy(expected.data(), buffer.Data(), buffer.Size());
                            kf::FlipFrame32Reference(expected.data(), g, mode);
                            kf::FlipFrame32With(kernels, buffer.Data(), g, mode);
                            ASSERT_EQ(0, std::memcmp(buffer.Data(), expected.data(), expected.size()))
                                << kernels.name << ": " << width << "x" << height << " stride " << stride << " mode "
                                << mode
                                << (guard == kftest::GuardedBuffer::Guard::BeforeStart ? " (guard before)"
                                                                                       : " (guard after)");
                        }
                    }
                }
            }
        }
    }
}

TEST(FrameFlipper, EachLevelOverridesOnlyWhatItHas) {
    // The table of each level starts from the one below it: an entry a level has no kernel
    // for is the lower level's, so the plain kernels stay wherever no set replaced them.
    for (int set = 1; set < kf::FlipKernelSetCount(); ++set) {
        const kf::FlipRowKernels& below = kf::FlipKernelSet(set - 1);
        const kf::FlipRowKernels& level = kf::FlipKernelSet(set);
        const kf::FlipRowKernels made = kf::MakeFlipKernels(set);
        EXPECT_EQ(made.mirror, level.mirror);
        EXPECT_EQ(made.exchange, level.exchange);
        EXPECT_EQ(made.exchangeTurned, level.exchangeTurned);
        EXPECT_STRNE(level.name, below.name);
        EXPECT_TRUE(level.mirror != below.mirror || level.exchange != below.exchange ||
                    level.exchangeTurned != below.exchangeTurned)
            << level.name << " replaces nothing";
    }
    // The SSE2 set has no shuffles: it keeps the plain mirror and turned exchange.
    if (kf::FlipKernelSetCount() > kf::kFlipLevelSse2) {
        EXPECT_EQ(kf::FlipKernelSet(kf::kFlipLevelSse2).mirror, kf::kPlainFlipKernels.mirror);
        EXPECT_EQ(kf::FlipKernelSet(kf::kFlipLevelSse2).exchangeTurned, kf::kPlainFlipKernels.exchangeTurned);
        EXPECT_NE(kf::FlipKernelSet(kf::kFlipLevelSse2).exchange, kf::kPlainFlipKernels.exchange);
    }
    // A level above the processor's best gives the best table.
    const kf::FlipRowKernels beyond = kf::MakeFlipKernels(kf::kFlipLevelCount);
    const kf::FlipRowKernels& best = kf::FlipKernelSet(kf::FlipKernelSetCount() - 1);
    EXPECT_EQ(beyond.mirror, best.mirror);
    EXPECT_EQ(beyond.exchange, best.exchange);
    EXPECT_EQ(beyond.exchangeTurned, best.exchangeTurned);
    EXPECT_EQ(kf::FlipKernelSetCount(), kf::FlipBestKernelLevel() + 1);
}
