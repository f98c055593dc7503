// The transforms' pictures against the DirectShow filters': for a table of sizes, modes and
// both row orders, the same input frames go through the filter (in a graph of the harness's
// source and sink) and through the transform as RGB24 and as RGB32. RGB24 frames must be equal
// byte for byte; RGB32 frames must carry the filter's picture in their three colour bytes,
// with the fourth byte untouched by the stamp and moved with its pixel by the flip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "flip_filter.h"
#include "flip_settings.h"
#include "flip_transform.h"
#include "frame_flipper.h"
#include "mft_support.h"
#include "stamp_filter.h"
#include "stamp_settings.h"
#include "stamp_transform.h"

using mfttest::PixelLayout;

namespace {

constexpr int kFrames = 3;
// The mode value that stands for "no SetFormat": the transform keeps its defaults and the
// negotiated size, the filter is told that size and its default mode.
constexpr LONG kDefaults = -100;

struct Size {
    int32_t width, height;
};
const Size kSizes[] = {{64, 120}, {157, 101}, {321, 240}, {720, 480}};

struct Case {
    bool stamp;
    Size size;
    LONG mode;
    bool topDown;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const Size& size : kSizes)
        for (bool topDown : {false, true}) {
            for (LONG mode : {kDefaults, 0L, 1L, 2L, 3L, 4L, 5L, 6L, 7L, 9L})
                cases.push_back({true, size, mode, topDown});
            for (LONG mode : {kDefaults, 1L, 2L, 3L, 4L, 5L, 0L}) cases.push_back({false, size, mode, topDown});
        }
    return cases;
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    return std::string(c.stamp ? "stamp_" : "flip_") + std::to_string(c.size.width) + "x" +
           std::to_string(c.size.height) + (c.topDown ? "_topdown_" : "_bottomup_") +
           (c.mode == kDefaults ? std::string("defaults") : "mode" + std::to_string(c.mode));
}

// The frames out of a new transform of the case, fed the given frames.
testing::AssertionResult TransformFrames(const Case& c, const PixelLayout& l,
                                         const std::vector<std::vector<BYTE>>& frames,
                                         std::vector<std::vector<BYTE>>& out) {
    kf::ComPtr<IMFTransform> t;
    const HRESULT hr =
        mfttest::CreateTransform(c.stamp ? kf::CStampTransform::CreateInstance : kf::CFlipTransform::CreateInstance, t);
    if (hr != S_OK) return testing::AssertionFailure() << "no transform";
    testing::AssertionResult negotiated = mfttest::Negotiate(t.Get(), mfttest::LayoutType(l).Get());
    if (!negotiated) return negotiated;
    if (c.mode != kDefaults) {
        kf::ComPtr<IFlipSettings> settings;  // both settings interfaces: IUnknown and SetFormat
        if (FAILED(t->QueryInterface(c.stamp ? IID_IStampSettings : IID_IFlipSettings, settings.PutVoid())))
            return testing::AssertionFailure() << "no settings interface";
        settings->SetFormat(l.width, l.height, c.mode);
    }
    out.clear();
    t->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    for (const std::vector<BYTE>& frame : frames) {
        kf::ComPtr<IMFSample> result;
        testing::AssertionResult ran = mfttest::RunSample(t.Get(), mfttest::GuardedSample(frame).Get(), result);
        if (!ran) return ran;
        out.push_back(mfttest::SampleBytes(result.Get()));
    }
    return testing::AssertionSuccess();
}

class PictureEquality : public kftest::LeakCheckedTest, public testing::WithParamInterface<Case> {};

TEST_P(PictureEquality, TransformFramesAreTheFilterFrames) {
    const Case& c = GetParam();
    const PixelLayout l32 = mfttest::MakePixelLayout(c.size.width, c.size.height, 4, c.topDown);
    PixelLayout l24;
    std::vector<std::vector<BYTE>> frames32, frames24;
    for (int i = 0; i < kFrames; ++i) {
        frames32.push_back(mfttest::MakePicture(l32, i));
        frames24.push_back(mfttest::ColourBytes(l32, frames32.back(), l24));
    }

    std::vector<std::vector<BYTE>> filtered;
    const LONG filterMode = c.mode != kDefaults ? c.mode : c.stamp ? LONG{StampFeet72} : LONG{FlipMirror};
    ASSERT_TRUE(mfttest::FilterFrames(c.stamp ? CStampFilter::CreateInstance : CFlipFilter::CreateInstance,
                                      c.stamp ? IID_IStampSettings : IID_IFlipSettings, l24, frames24, true, filterMode,
                                      filtered));

    std::vector<std::vector<BYTE>> got24, got32;
    ASSERT_TRUE(TransformFrames(c, l24, frames24, got24));
    ASSERT_TRUE(TransformFrames(c, l32, frames32, got32));
    bool anyChange = false;
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        anyChange = anyChange || filtered[i] != frames24[i];
        ASSERT_EQ(got24[i].size(), filtered[i].size());
        EXPECT_TRUE(got24[i] == filtered[i]) << "RGB24 frame differs from the filter's";

        // The fourth bytes where the pixels went: the stamp leaves them, the flip moves them.
        std::vector<BYTE> fourth = frames32[i];
        if (!c.stamp)
            kf::FlipFrame32Reference(fourth.data(), kf::FrameGeometry{l32.width, l32.height, l32.stride}, filterMode);
        ASSERT_EQ(got32[i].size(), frames32[i].size());
        int colourDiffs = 0, fourthDiffs = 0;
        for (int m = 0; m < l32.height; ++m)
            for (int x = 0; x < l32.width; ++x) {
                const BYTE* p32 = &got32[i][static_cast<size_t>(m) * l32.stride + 4 * x];
                const BYTE* p24 = &filtered[i][static_cast<size_t>(m) * l24.stride + 3 * x];
                colourDiffs += std::memcmp(p32, p24, 3) != 0;
                fourthDiffs += p32[3] != fourth[static_cast<size_t>(m) * l32.stride + 4 * x + 3];
            }
        EXPECT_EQ(colourDiffs, 0) << "RGB32 pixels whose colour differs from the filter's";
        EXPECT_EQ(fourthDiffs, 0) << "RGB32 fourth bytes out of place";
    }
    // Every case but the stamp's mode without text changes the picture.
    if (!(c.stamp && c.mode == 9)) {
        EXPECT_TRUE(anyChange) << "the filter changed nothing: the case proves little";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PictureEquality, testing::ValuesIn(Cases()), CaseName);

}  // namespace
