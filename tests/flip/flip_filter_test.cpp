// The flip filter's COM surface without a graph: creation and defaults, the settings
// interface, interface queries (aggregated too) and the type check.
#include "flip_test_support.h"
#include "counting_unknown.h"

#include <memory>

namespace {

// Starts from a complete 720x480 RGB24 type and overrides single properties, so a row can be wrong
// in just one respect. The block stays a VIDEOINFOHEADER whatever `formatType` says, which keeps
// the casts below valid.
CMediaType VideoType(const GUID& major, const GUID& subtype, const GUID& formatType, WORD bits, LONG height = 480) {
    CMediaType mt = kftest::MakeRgb24Type(kftest::MakeLayout(720, 480, false));
    mt.majortype = major;
    mt.subtype = subtype;
    mt.formattype = formatType;
    reinterpret_cast<VIDEOINFOHEADER*>(mt.Format())->bmiHeader.biBitCount = bits;
    reinterpret_cast<VIDEOINFOHEADER*>(mt.Format())->bmiHeader.biHeight = height;
    return mt;
}

}  // namespace

TEST_F(FlipTest, CreatedWithTheDefaults) {
    FlipUnderTest flip;
    ASSERT_EQ(flip.Create(), S_OK);
    const CFlipFilter::Settings s = flip.impl->CurrentSettings();
    EXPECT_EQ(s.geometry.width, 720);
    EXPECT_EQ(s.geometry.height, 480);
    // 720 * 3 = 2160 is already a multiple of four, so no padding is added.
    EXPECT_EQ(s.geometry.stride, 2160);
    EXPECT_EQ(s.mode, FlipMirror);
    CLSID clsid{};
    EXPECT_EQ(flip.filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_FlipFilter);
}

// Zero, negative and extreme values are accepted with S_OK and stored as given, and the stride is
// derived from the width: 321 * 3 = 963 rounds up to 964. The rows with extreme widths take their
// stride from ComputeStride, so they check the storing and not the formula.
TEST_F(FlipTest, SetFormatStoresEverythingUnchecked) {
    struct {
        LONG width, height, mode;
        int32_t stride;
    } cases[] = {
        {321, 240, 3, 964},
        {720, 480, 2, 2160},
        {0, 480, 1, 0},
        {-10, 480, 1, -24},
        {1, -5, INT32_MIN, 4},
        {INT32_MAX, INT32_MAX, INT32_MAX, kf::ComputeStride(INT32_MAX)},
        {INT32_MIN, 0, -1, kf::ComputeStride(INT32_MIN)},
    };
    // One filter serves all rows, so each call must also replace whatever the previous row left
    // behind.
    FlipUnderTest flip;
    ASSERT_EQ(flip.Create(), S_OK);
    for (const auto& c : cases) {
        EXPECT_EQ(flip.settings->SetFormat(c.width, c.height, c.mode), S_OK);
        const CFlipFilter::Settings s = flip.impl->CurrentSettings();
        EXPECT_EQ(s.geometry.width, c.width);
        EXPECT_EQ(s.geometry.height, c.height);
        EXPECT_EQ(s.geometry.stride, c.stride) << c.width;
        EXPECT_EQ(s.mode, c.mode);
    }
}

TEST_F(FlipTest, InterfaceQueries) {
    FlipUnderTest flip;
    ASSERT_EQ(flip.Create(), S_OK);
    // IFlipSettings from the filter and back, each answer counted on the one object.
    kf::ComPtr<IFlipSettings> settings;
    ASSERT_EQ(flip.filter->QueryInterface(IID_IFlipSettings, settings.PutVoid()), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(settings.Get()), static_cast<IUnknown*>(flip.settings.Get()));
    // AddRef returns the new count, so `before` includes this temporary reference, which is
    // released at once. With `again` held, the same probe must give one more; that shows the
    // reference obtained through IFlipSettings is counted on the filter itself.
    const ULONG before = flip.filter->AddRef();
    flip.filter->Release();
    kf::ComPtr<IBaseFilter> again;
    ASSERT_EQ(settings->QueryInterface(IID_IBaseFilter, again.PutVoid()), S_OK);
    EXPECT_EQ(again.Get(), flip.filter.Get());
    EXPECT_EQ(flip.filter->AddRef(), before + 1);
    flip.filter->Release();
    for (REFIID iid : {IID_IMediaFilter, IID_IPersist, IID_IAMovieSetup, IID_IUnknown}) {
        // Declared inside the loop so that each reference is released before the next query.
        kf::ComPtr<IUnknown> p;
        EXPECT_EQ(settings->QueryInterface(iid, p.PutVoid()), S_OK);
    }
    kf::ComPtr<IUnknown> none;
    EXPECT_EQ(flip.filter->QueryInterface(IID_ISpecifyPropertyPages, none.PutVoid()), E_NOINTERFACE);
    EXPECT_FALSE(none);
    EXPECT_EQ(flip.filter->QueryInterface(IID_IFlipSettings, nullptr), E_POINTER);
    // The null output pointer is reported even for an interface the filter does not support, so
    // E_POINTER takes precedence over E_NOINTERFACE.
    EXPECT_EQ(flip.filter->QueryInterface(IID_ISpecifyPropertyPages, nullptr), E_POINTER);
}

TEST_F(FlipTest, AggregatedSettingsDelegateToTheOuterObject) {
    kftest::CountingUnknown outer;
    HRESULT hr = S_OK;
    CUnknown* inner = CFlipFilter::CreateInstance(&outer, &hr);
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(hr, S_OK);
    // A new CUnknown object starts with a count of zero. This takes the one reference on the inner
    // object itself, which the NonDelegatingRelease at the end gives back.
    inner->NonDelegatingAddRef();
    // A raw pointer keeps every AddRef and Release explicit, so that the owner's count can be
    // followed step by step: 2 after the query, 3 after AddRef, 1 after two releases.
    IFlipSettings* settings = nullptr;
    ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IFlipSettings, reinterpret_cast<void**>(&settings)), S_OK);
    EXPECT_EQ(outer.refs, 2) << "the reference went to the owner";
    settings->AddRef();
    EXPECT_EQ(outer.refs, 3);
    settings->Release();
    settings->Release();
    EXPECT_EQ(outer.refs, 1);
    // References taken through IFlipSettings never reached the inner count, so this single release
    // brings it to zero.
    EXPECT_EQ(inner->NonDelegatingRelease(), 0u);
}

// No sample is no frame to work on: a caller's mistake, answered as the stamp filter answers it.
TEST_F(FlipTest, TransformWithoutASampleIsAPointerError) {
    FlipUnderTest flip;
    ASSERT_EQ(flip.Create(), S_OK);
    EXPECT_EQ(flip.impl->Transform(nullptr), E_POINTER);
}

// A wrong format type gives E_INVALIDARG; with the right one, a wrong major type, subtype or bit
// count gives E_FAIL. Heights of 480, -480 and 1 all pass.
TEST_F(FlipTest, CheckInputType) {
    FlipUnderTest flip;
    ASSERT_EQ(flip.Create(), S_OK);
    CFlipFilter& f = *flip.impl;
    struct {
        CMediaType type;
        HRESULT expected;
    } cases[] = {
        {VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 24), S_OK},
        {VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 24, -480), S_OK},
        {VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 24, 1), S_OK},
        {VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, 24), E_FAIL},
        {VideoType(MEDIATYPE_Audio, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 24), E_FAIL},
        {VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 32), E_FAIL},
        // The format type is looked at first, whatever the rest says.
        {VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo2, 24), E_INVALIDARG},
        {VideoType(MEDIATYPE_Audio, MEDIASUBTYPE_RGB32, FORMAT_WaveFormatEx, 32), E_INVALIDARG},
        {VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, GUID_NULL, 24), E_INVALIDARG},
    };
    for (const auto& c : cases) EXPECT_EQ(f.CheckInputType(&c.type), c.expected);

    // A format block that is absent or too short is refused without being read: the short
    // one ends at a guard page before the bit count would be.
    CMediaType noBlock = VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 24);
    // Only the block goes; the format type still says FORMAT_VideoInfo, so the answer is E_FAIL
    // and not E_INVALIDARG.
    noBlock.ResetFormatBuffer();
    EXPECT_EQ(f.CheckInputType(&noBlock), E_FAIL);
    // The length stops right where biBitCount starts, so reading that field would touch the guard
    // page.
    const size_t shortLength = offsetof(VIDEOINFOHEADER, bmiHeader) + offsetof(BITMAPINFOHEADER, biBitCount);
    std::unique_ptr<kftest::GuardedBuffer> block = kftest::GuardedBuffer::Create(shortLength);
    ASSERT_TRUE(block);
    CMediaType shortBlock = VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 24);
    // The type's own block is freed first, since overwriting pbFormat while it is still allocated
    // would leak it.
    shortBlock.ResetFormatBuffer();
    shortBlock.cbFormat = static_cast<ULONG>(shortLength);
    shortBlock.pbFormat = block->Data();
    // This should stay an EXPECT: an ASSERT would return before the fields are cleared, and the
    // CMediaType destructor would then free memory it did not allocate.
    EXPECT_EQ(f.CheckInputType(&shortBlock), E_FAIL);
    // The block belongs to the guard, not to the type.
    shortBlock.cbFormat = 0;
    shortBlock.pbFormat = nullptr;
}
