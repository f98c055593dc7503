// Frame geometry: the stride formula and the frame size, for ordinary and hostile widths.
#include <gtest/gtest.h>
#include "frame_geometry.h"

TEST(Geometry, StrideTable) {
    struct {
        int32_t width, stride;
    } cases[] = {
        {1, 4},     {2, 8},       {3, 12}, {4, 12},    {720, 2160}, {721, 2164},
        {321, 964}, {1920, 5760}, {0, 0},  {-10, -24}, {-1, 0},
    };
    for (auto c : cases) EXPECT_EQ(kf::ComputeStride(c.width), c.stride) << c.width;
}

TEST(Geometry, HugeWidthsDoNotOverflow) {
    // 0x7fffffff * 24 does not fit in 32 bits; the 64-bit formula wraps back to 32 bits.
    const int64_t exact = ((int64_t{INT32_MAX} * 24 + 31) / 32) * 4;
    EXPECT_EQ(kf::ComputeStride(INT32_MAX), static_cast<int32_t>(static_cast<uint32_t>(exact)));
    EXPECT_EQ(kf::ComputeStride(INT32_MAX), INT32_MIN);
    // A stride that wrapped negative can hold no frame.
    EXPECT_EQ(kf::FrameBytes(kf::MakeGeometry(INT32_MAX, 2)), -1);
}

TEST(Geometry, FrameBytes) {
    EXPECT_EQ(kf::FrameBytes(kf::MakeGeometry(720, 480)), 2160LL * 479 + 2160);
    EXPECT_EQ(kf::FrameBytes(kf::MakeGeometry(3, 4)), 12 * 3 + 9);
    EXPECT_EQ(kf::FrameBytes(kf::MakeGeometry(0, 480)), 0);
    EXPECT_EQ(kf::FrameBytes(kf::MakeGeometry(720, 0)), 0);
    EXPECT_EQ(kf::FrameBytes(kf::MakeGeometry(-10, 10)), 0);
}
