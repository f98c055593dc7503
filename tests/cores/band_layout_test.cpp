// The caption band's placement and row copies: band heights, offsets and the fits test for
// ordinary and hostile geometries, and the copies' row order. Runs natively and under Wine.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "band_layout.h"

namespace {

TEST(BandLayout, BandHeightTable) {
    struct {
        int32_t height, rows;
    } cases[] = {
        {16, 0},    {17, 1}, {50, 2}, {480, 14}, {576, 17},      {720, 22},
        {1080, 32}, {0, 0},  {-1, 0}, {-480, 0}, {INT32_MIN, 0}, {INT32_MAX, 64424509},  // (3 * 2147483647 + 50) / 100
    };
    for (auto c : cases) EXPECT_EQ(kf::BandHeight(c.height), c.rows) << c.height;
}

TEST(BandLayout, PlacementOf720x480) {
    const kf::BandLayout layout = kf::MakeBandLayout(kf::MakeGeometry(720, 480));
    EXPECT_EQ(layout.rows, 14);
    EXPECT_EQ(layout.stride, 2160);
    EXPECT_EQ(layout.bytes, 30240);
    const int64_t frame = 2160 * 480;
    EXPECT_EQ(kf::BandOffset(layout, false, frame), 0);
    EXPECT_EQ(kf::BandOffset(layout, true, frame), 1006560);
    EXPECT_EQ(kf::BandOffset(layout, true, frame) + layout.bytes, frame);
}

// The band must lie wholly within the valid bytes: one byte short is refused.
TEST(BandLayout, FitsTestAtTheBoundary) {
    struct {
        int32_t width, height;
        bool topDown;
        int64_t needed;
    } cases[] = {
        {720, 480, false, 30240}, {720, 480, true, 1036800},    {1, 17, false, 4},
        {1, 17, true, 68},        {721, 576, true, 2164 * 576}, {96, 96, false, 288 * 3},
    };
    for (auto c : cases) {
        const kf::BandLayout layout = kf::MakeBandLayout(kf::MakeGeometry(c.width, c.height));
        const int64_t expected = c.topDown ? c.needed - layout.bytes : 0;
        EXPECT_EQ(kf::BandOffset(layout, c.topDown, c.needed), expected) << c.width << "x" << c.height;
        EXPECT_EQ(kf::BandOffset(layout, c.topDown, c.needed - 1), -1) << c.width << "x" << c.height;
        EXPECT_EQ(kf::BandOffset(layout, c.topDown, 0), -1);
        EXPECT_EQ(kf::BandOffset(layout, c.topDown, -1), -1);
    }
}

// Geometries that can hold no band give the empty layout, which never fits; huge ones are
// computed without overflow (UBSan would stop the native run).
TEST(BandLayout, HostileGeometries) {
    struct {
        int32_t width, height;
    } empty[] = {
        {0, 480},         {-1, 480},        {-720, 480},
        {720, 0},         {720, 16},        {720, -480},
        {INT32_MAX, 480}, {INT32_MIN, 480}, {INT32_MIN, INT32_MIN},
    };
    for (auto c : empty) {
        const kf::BandLayout layout = kf::MakeBandLayout(kf::MakeGeometry(c.width, c.height));
        EXPECT_TRUE(layout.Empty()) << c.width << "x" << c.height;
        EXPECT_EQ(kf::BandOffset(layout, false, INT64_MAX), -1);
        EXPECT_EQ(kf::BandOffset(layout, true, INT64_MAX), -1);
    }
    const kf::FrameGeometry huge = kf::MakeGeometry(700000000, INT32_MAX);
    ASSERT_GT(huge.stride, 0);
    const kf::BandLayout layout = kf::MakeBandLayout(huge);
    EXPECT_EQ(layout.rows, 64424509);
    EXPECT_EQ(layout.bytes, int64_t{64424509} * huge.stride);
    EXPECT_EQ(layout.topDownOffset, int64_t{INT32_MAX - 64424509} * huge.stride);
    EXPECT_EQ(kf::BandOffset(layout, false, INT32_MAX), -1);
    EXPECT_EQ(kf::BandOffset(layout, true, INT32_MAX), -1);
    EXPECT_EQ(kf::BandOffset(layout, true, INT64_MAX), layout.topDownOffset);
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
    return v;
}

// Copy in: bottom-up keeps the rows in place, top-down reverses them. Copy out: the same bytes
// go back in the same order and nothing outside the band is written. Exactly sized buffers let
// ASan catch any byte past either end.
TEST(BandLayout, CopiesKeepTheBottomRowAtTheBottom) {
    for (bool topDown : {false, true}) {
        for (int32_t width : {1, 3, 5, 720}) {
            const kf::FrameGeometry g = kf::MakeGeometry(width, 70);  // 2 band rows
            const kf::BandLayout layout = kf::MakeBandLayout(g);
            ASSERT_EQ(layout.rows, 2);
            const size_t frameBytes = static_cast<size_t>(g.stride) * 70;
            std::vector<uint8_t> frame = Pattern(frameBytes, 1);
            const std::vector<uint8_t> original = frame;
            const int64_t offset = kf::BandOffset(layout, topDown, static_cast<int64_t>(frameBytes));
            ASSERT_GE(offset, 0);
            std::vector<uint8_t> pixels(static_cast<size_t>(layout.bytes), 0);
            kf::CopyBandIn(layout, topDown, frame.data() + offset, pixels.data());
            const size_t stride = static_cast<size_t>(g.stride);
            // The picture's bottom row: first in memory bottom-up, last top-down.
            const uint8_t* bottom = topDown ? frame.data() + frameBytes - stride : frame.data();
            const uint8_t* above = topDown ? bottom - stride : bottom + stride;
            EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + stride),
                      std::vector<uint8_t>(bottom, bottom + stride))
                << width << " " << topDown;
            EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + stride, pixels.end()),
                      std::vector<uint8_t>(above, above + stride))
                << width << " " << topDown;

            const std::vector<uint8_t> drawn = Pattern(pixels.size(), 99);
            kf::CopyBandOut(layout, topDown, drawn.data(), frame.data() + offset);
            std::vector<uint8_t> back(pixels.size());
            kf::CopyBandIn(layout, topDown, frame.data() + offset, back.data());
            EXPECT_EQ(back, drawn);
            for (size_t i = 0; i < frameBytes; ++i) {
                const bool inBand = i >= static_cast<size_t>(offset) && i < static_cast<size_t>(offset + layout.bytes);
                if (!inBand) {
                    ASSERT_EQ(frame[i], original[i]) << "byte " << i << " outside the band";
                }
            }
        }
    }
}

TEST(BandLayout, EmptyLayoutCopiesNothing) {
    const kf::BandLayout layout = kf::MakeBandLayout(kf::MakeGeometry(720, 16));
    uint8_t frame[4] = {1, 2, 3, 4}, pixels[4] = {9, 9, 9, 9};
    kf::CopyBandIn(layout, false, frame, pixels);
    kf::CopyBandOut(layout, true, pixels, frame);
    EXPECT_EQ(pixels[0], 9);
    EXPECT_EQ(frame[3], 4);
}

TEST(BandLayout, PixelCopiesCarryTheColourBytesOnly) {
    // A 5 x 67 frame (a band of 2 rows) of 4-byte pixels, a stride with 8 bytes of padding,
    // both row orders: the fourth bytes and the padding stay as they were.
    const kf::FrameGeometry frame{5, 67, 28};
    const kf::BandLayout layout = kf::MakeBandLayout(kf::MakeGeometry(5, 67));
    ASSERT_EQ(layout.rows, 2);
    const int64_t length = int64_t{28} * 66 + 20;  // the last row without its padding
    EXPECT_EQ(kf::PixelBandOffset(layout, frame, 4, false, length), 0);
    EXPECT_EQ(kf::PixelBandOffset(layout, frame, 4, true, length), 28 * 65);
    EXPECT_EQ(kf::PixelBandOffset(layout, frame, 4, true, length - 1), -1);
    EXPECT_EQ(kf::PixelBandOffset(layout, kf::FrameGeometry{5, 67, 19}, 4, false, length), -1) << "rows overlap";
    EXPECT_EQ(kf::PixelBandOffset(layout, frame, 2, false, length), -1);
    for (bool topDown : {false, true}) {
        std::vector<uint8_t> band(static_cast<size_t>(28 * 2));
        for (size_t i = 0; i < band.size(); ++i) band[i] = static_cast<uint8_t>(i);
        const std::vector<uint8_t> original = band;
        std::vector<uint8_t> pixels(static_cast<size_t>(layout.bytes), 0xEE);
        kf::CopyPixelBandIn(layout, frame, 4, topDown, band.data(), pixels.data());
        for (int k = 0; k < 2; ++k) {
            const int bandRow = topDown ? 1 - k : k;
            for (int x = 0; x < 5; ++x)
                for (int b = 0; b < 3; ++b)
                    ASSERT_EQ(pixels[bandRow * layout.stride + 3 * x + b], band[k * 28 + 4 * x + b]);
        }
        for (uint8_t& p : pixels) p = static_cast<uint8_t>(p + 1);
        kf::CopyPixelBandOut(layout, frame, 4, topDown, pixels.data(), band.data());
        for (int k = 0; k < 2; ++k)
            for (int p = 0; p < 28; ++p) {
                const bool colour = p < 20 && p % 4 != 3;
                const uint8_t want = colour ? static_cast<uint8_t>(original[k * 28 + p] + 1) : original[k * 28 + p];
                ASSERT_EQ(band[k * 28 + p], want) << "row " << k << " byte " << p << (topDown ? " top-down" : "");
            }
    }
}

}  // namespace
