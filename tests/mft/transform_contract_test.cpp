// Both transforms' IMFTransform contract: streams, types and their errors, the states of
// ProcessInput and ProcessOutput, the streaming messages, attributes and interfaces; the
// in-place pass over guard-paged buffers and the platform's 2D buffers against the cores; the
// stamp's count.
#include <gtest/gtest.h>

#include <cstring>

#include "flip_settings.h"
#include "flip_transform.h"
#include "frame_flipper.h"
#include "mft_support.h"
#include "stamp_settings.h"
#include "stamp_transform.h"

using mfttest::PixelLayout;

namespace {

// The name does two jobs: it becomes the suffix of each test's name and it tells
// AttributesAndInterfaces which settings interface to expect, so renaming "stamp" changes what
// that test asks for.
struct TransformKind {
    const char* name;
    mfttest::CreateFunction create;
};
// An entry added here runs through every TransformContract test. Its name must be unique and hold
// nothing but letters, digits and underscores, as the test framework builds test names from it.
const TransformKind kKinds[] = {{"stamp", kf::CStampTransform::CreateInstance},
                                {"flip", kf::CFlipTransform::CreateInstance}};

// Gives each contract test a new transform with no types set, so a test can begin with the errors
// that come before negotiation.
class TransformContract : public kftest::LeakCheckedTest, public testing::WithParamInterface<TransformKind> {
protected:
    // A fatal failure here keeps the test body from running, so the bodies use T() without
    // checking it for null.
    void SetUp() override { ASSERT_EQ(mfttest::CreateTransform(GetParam().create, m_transform), S_OK); }
    void TearDown() override {
        // The reference has to go before the base class's TearDown. Members are destroyed only
        // after TearDown has returned, so without this line the transform would still be alive
        // while the base class does its check.
        m_transform.Reset();
        kftest::LeakCheckedTest::TearDown();
    }
    // A borrowed pointer: the fixture keeps the reference, and callers must not release it.
    IMFTransform* T() const { return m_transform.Get(); }
    kf::ComPtr<IMFTransform> m_transform;
};

TEST_P(TransformContract, HasOneFixedStreamEachWay) {
    DWORD a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(T()->GetStreamLimits(&a, &b, &c, &d), S_OK);
    // Minimum and maximum are one for input and for output, so the four limits add up to 4.
    EXPECT_EQ(a + b + c + d, 4u);
    ASSERT_EQ(T()->GetStreamCount(&a, &b), S_OK);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 1u);
    DWORD in = 7, out = 7;
    // By the IMFTransform contract, E_NOTIMPL here tells a client that stream identifiers simply
    // count up from zero. That is why the other tests address stream 0 without asking for its
    // number.
    EXPECT_EQ(T()->GetStreamIDs(1, &in, 1, &out), E_NOTIMPL);
    EXPECT_EQ(T()->GetStreamLimits(nullptr, &b, &c, &d), E_POINTER);
    EXPECT_EQ(T()->GetStreamCount(&a, nullptr), E_POINTER);
    EXPECT_EQ(T()->AddInputStreams(1, &in), E_NOTIMPL);
    EXPECT_EQ(T()->DeleteInputStream(0), E_NOTIMPL);
}

TEST_P(TransformContract, OtherStreamNumbersAreRefused) {
    kf::ComPtr<IMFMediaType> type = mfttest::VideoType(MFVideoFormat_RGB24, 16, 8);
    kf::ComPtr<IMFMediaType> got;
    MFT_INPUT_STREAM_INFO inInfo = {};
    MFT_OUTPUT_STREAM_INFO outInfo = {};
    DWORD flags = 0;
    // These calls come before any type is set, so they also fix the order of the checks: on stream
    // 0 the current-type and status calls would answer MF_E_TRANSFORM_TYPE_NOT_SET, yet a wrong
    // stream number has to be reported first.
    EXPECT_EQ(T()->GetInputStreamInfo(1, &inInfo), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(T()->GetOutputStreamInfo(1, &outInfo), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(T()->GetInputAvailableType(1, 0, got.Put()), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(T()->GetOutputAvailableType(1, 0, got.Put()), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(T()->SetInputType(1, type.Get(), 0), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(T()->SetOutputType(1, type.Get(), 0), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(T()->GetInputCurrentType(1, got.Put()), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(T()->GetOutputCurrentType(1, got.Put()), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(T()->GetInputStatus(1, &flags), MF_E_INVALIDSTREAMNUMBER);
    // Both types must be set from here on, so that a missing type cannot be the reason for the
    // refusals below.
    ASSERT_TRUE(mfttest::Negotiate(T(), type.Get()));
    // One full frame: 16 pixels of 3 bytes make a 48-byte row, and there are 8 rows.
    kf::ComPtr<IMFSample> sample = mfttest::MemorySample(std::vector<BYTE>(48 * 8));
    EXPECT_EQ(T()->ProcessInput(1, sample.Get(), 0), MF_E_INVALIDSTREAMNUMBER);
    MFT_OUTPUT_DATA_BUFFER out = {};
    out.dwStreamID = 1;
    DWORD status = 0;
    // The refused ProcessInput left nothing held, so this also shows that the stream number is
    // reported ahead of MF_E_TRANSFORM_NEED_MORE_INPUT.
    EXPECT_EQ(T()->ProcessOutput(0, 1, &out, &status), MF_E_INVALIDSTREAMNUMBER);
}

TEST_P(TransformContract, OffersRgb24AndRgb32UntilATypeIsSet) {
    for (int output = 0; output < 2; ++output) {
        // Lets one set of checks serve both directions: the first pass of the loop asks the input
        // side, the second the output side. No type is set in between, so both still give their
        // full list.
        auto available = [&](DWORD i, IMFMediaType** t) {
            return output ? T()->GetOutputAvailableType(0, i, t) : T()->GetInputAvailableType(0, i, t);
        };
        // The order matters as well as the content, because a client that takes the first type
        // offered ends up with RGB24.
        const GUID* expected[] = {&MFVideoFormat_RGB24, &MFVideoFormat_RGB32};
        for (DWORD i = 0; i < 2; ++i) {
            kf::ComPtr<IMFMediaType> type;
            ASSERT_EQ(available(i, type.Put()), S_OK);
            GUID major{}, subtype{};
            type->GetGUID(MF_MT_MAJOR_TYPE, &major);
            type->GetGUID(MF_MT_SUBTYPE, &subtype);
            EXPECT_EQ(major, MFMediaType_Video);
            EXPECT_EQ(subtype, *expected[i]);
        }
        kf::ComPtr<IMFMediaType> none;
        // Index 2 is the first one past the two types. A client's enumeration loop ends on exactly
        // this code.
        EXPECT_EQ(available(2, none.Put()), MF_E_NO_MORE_TYPES);
        EXPECT_EQ(available(0, nullptr), E_POINTER);
    }
}

TEST_P(TransformContract, OutputTypeIsTheInputType) {
    // 33 pixels of 4 bytes give a 132-byte row, and the minus sign marks the rows as bottom-up in
    // memory.
    kf::ComPtr<IMFMediaType> in = mfttest::VideoType(MFVideoFormat_RGB32, 33, 7, -132);
    kf::ComPtr<IMFMediaType> got;
    EXPECT_EQ(T()->GetInputCurrentType(0, got.Put()), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(T()->GetOutputCurrentType(0, got.Put()), MF_E_TRANSFORM_TYPE_NOT_SET);
    ASSERT_EQ(T()->SetInputType(0, in.Get(), 0), S_OK);
    // With the input set, the list of two general types shrinks to this single complete one, which
    // carries size and stride too.
    ASSERT_EQ(T()->GetOutputAvailableType(0, 0, got.Put()), S_OK);
    BOOL same = FALSE;
    ASSERT_EQ(got->Compare(in.Get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), S_OK);
    EXPECT_TRUE(same);
    kf::ComPtr<IMFMediaType> more;
    EXPECT_EQ(T()->GetOutputAvailableType(0, 1, more.Put()), MF_E_NO_MORE_TYPES);
    // Another size, subtype or row order does not go out.
    const kf::ComPtr<IMFMediaType> others[] = {mfttest::VideoType(MFVideoFormat_RGB32, 34, 7),
                                               mfttest::VideoType(MFVideoFormat_RGB24, 33, 7, -100),
                                               mfttest::VideoType(MFVideoFormat_RGB32, 33, 7, 132)};
    // Each candidate is sound in itself and differs in one respect. The RGB24 one, for instance,
    // has 99 bytes of pixels rounded up to a stride of 100, so it is the subtype that gets it
    // refused and not a bad stride.
    for (const auto& other : others) EXPECT_EQ(T()->SetOutputType(0, other.Get(), 0), MF_E_INVALIDMEDIATYPE);
    // A test-only call answers whether the type would do and stores nothing, which the next line
    // confirms.
    EXPECT_EQ(T()->SetOutputType(0, in.Get(), MFT_SET_TYPE_TEST_ONLY), S_OK);
    EXPECT_EQ(T()->GetOutputCurrentType(0, got.Put()), MF_E_TRANSFORM_TYPE_NOT_SET);
    ASSERT_EQ(T()->SetOutputType(0, in.Get(), 0), S_OK);
    ASSERT_EQ(T()->GetOutputCurrentType(0, got.Put()), S_OK);
    EXPECT_EQ(got->Compare(in.Get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), S_OK);
    EXPECT_TRUE(same);
    MFT_OUTPUT_STREAM_INFO info = {};
    ASSERT_EQ(T()->GetOutputStreamInfo(0, &info), S_OK);
    // The size uses the stride without its sign: 132 bytes by 7 rows is 924, although the type
    // says -132.
    EXPECT_EQ(info.cbSize, 132u * 7);
    // This flag tells the client to leave pSample null and to take the sample that ProcessOutput
    // puts there.
    EXPECT_TRUE(info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES);
    // Cleared, the input takes another type again.
    EXPECT_EQ(T()->SetOutputType(0, nullptr, 0), S_OK);
    // The 34-pixel type was refused as an output above. Here it replaces an input type that is
    // still set, which works because the output no longer ties it down.
    EXPECT_EQ(T()->SetInputType(0, others[0].Get(), 0), S_OK);
}

TEST_P(TransformContract, RefusesTypesItCannotWorkOn) {
    kf::ComPtr<IMFMediaType> audio;
    ASSERT_EQ(MFCreateMediaType(audio.Put()), S_OK);
    audio->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    // A video subtype and a valid frame size leave the major type as the only reason to refuse
    // this one.
    audio->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB24);
    MFSetAttributeSize(audio.Get(), MF_MT_FRAME_SIZE, 16, 16);
    // Complete except for MF_MT_FRAME_SIZE, so a missing size has to be refused as a size of zero
    // is.
    kf::ComPtr<IMFMediaType> noSize;
    ASSERT_EQ(MFCreateMediaType(noSize.Put()), S_OK);
    noSize->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    noSize->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB24);
    // The last entries guard the arithmetic. 40000 x 40000 at 4 bytes is 6,400,000,000 bytes,
    // which cut to 32 bits would be 2,105,032,704 and slip under 2 GiB, so the product needs 64
    // bits. A width of 0xFFFFFFFF turns into -1 as a signed 32-bit number. The stride of -63 shows
    // that the check against the 64-byte row looks at the magnitude.
    const kf::ComPtr<IMFMediaType> refused[] = {
        audio,
        noSize,
        mfttest::VideoType(MFVideoFormat_NV12, 16, 16),
        mfttest::VideoType(MFVideoFormat_YUY2, 16, 16),
        mfttest::VideoType(MFVideoFormat_RGB565, 16, 16),
        mfttest::VideoType(MFVideoFormat_ARGB32, 16, 16),
        mfttest::VideoType(MFVideoFormat_RGB24, 0, 16),
        mfttest::VideoType(MFVideoFormat_RGB24, 16, 0),
        mfttest::VideoType(MFVideoFormat_RGB24, 16, 16, 47),  // a row is 48 bytes
        mfttest::VideoType(MFVideoFormat_RGB32, 16, 16, -63),
        mfttest::VideoType(MFVideoFormat_RGB32, 40000, 40000),  // more than 2 GiB a frame
        mfttest::VideoType(MFVideoFormat_RGB24, 0xFFFFFFFFu, 2),
    };
    // The output side is asked as well, since with no input set there is nothing to compare with
    // and it must judge the type by itself.
    for (size_t i = 0; i < sizeof(refused) / sizeof(refused[0]); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(T()->SetInputType(0, refused[i].Get(), 0), MF_E_INVALIDMEDIATYPE);
        EXPECT_EQ(T()->SetOutputType(0, refused[i].Get(), MFT_SET_TYPE_TEST_ONLY), MF_E_INVALIDMEDIATYPE);
    }
    kf::ComPtr<IMFMediaType> got;
    // None of the refused calls may have left a type behind.
    EXPECT_EQ(T()->GetInputCurrentType(0, got.Put()), MF_E_TRANSFORM_TYPE_NOT_SET);
    kf::ComPtr<IMFMediaType> good = mfttest::VideoType(MFVideoFormat_RGB24, 16, 16);
    // The type is good here, so the unknown flag bit is what gets the call refused.
    EXPECT_EQ(T()->SetInputType(0, good.Get(), 0x80), E_INVALIDARG);
    EXPECT_EQ(T()->SetInputType(0, good.Get(), MFT_SET_TYPE_TEST_ONLY), S_OK);
    EXPECT_EQ(T()->GetInputCurrentType(0, got.Put()), MF_E_TRANSFORM_TYPE_NOT_SET);
    // No type is set at this point, so the null pointer is reported ahead of the missing type.
    EXPECT_EQ(T()->GetInputCurrentType(0, nullptr), E_POINTER);
}

TEST_P(TransformContract, SamplesFlowOneAtATimeOnceBothTypesAreSet) {
    kf::ComPtr<IMFMediaType> type = mfttest::VideoType(MFVideoFormat_RGB24, 16, 8);
    // Time and duration are in units of 100 ns, so 400000 is 40 ms. Both are unusual enough to be
    // recognised when the sample comes out again.
    kf::ComPtr<IMFSample> sample = mfttest::MemorySample(std::vector<BYTE>(48 * 8), 1234, 400000);
    DWORD flags = 0;
    MFT_OUTPUT_DATA_BUFFER out = {};
    DWORD status = 0;
    EXPECT_EQ(T()->ProcessInput(0, sample.Get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(T()->ProcessOutput(0, 1, &out, &status), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(T()->GetInputStatus(0, &flags), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(T()->GetOutputStatus(&flags), MF_E_TRANSFORM_TYPE_NOT_SET);
    ASSERT_EQ(T()->SetInputType(0, type.Get(), 0), S_OK);
    // One type is not enough: samples are refused until the output type is set as well.
    EXPECT_EQ(T()->ProcessInput(0, sample.Get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
    ASSERT_EQ(T()->SetOutputType(0, type.Get(), 0), S_OK);

    // Having nothing to give is a normal state, and it has its own code so that a client knows to
    // feed another sample.
    EXPECT_EQ(T()->ProcessOutput(0, 1, &out, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
    ASSERT_EQ(T()->GetInputStatus(0, &flags), S_OK);
    EXPECT_EQ(flags, static_cast<DWORD>(MFT_INPUT_STATUS_ACCEPT_DATA));
    EXPECT_EQ(T()->ProcessInput(0, nullptr, 0), E_POINTER);
    EXPECT_EQ(T()->ProcessInput(0, sample.Get(), 1), E_INVALIDARG);
    ASSERT_EQ(T()->ProcessInput(0, sample.Get(), 0), S_OK);
    // The transform holds one sample at a time. A second is refused until ProcessOutput or a flush
    // has made room, and the input status drops to 0 to say so.
    EXPECT_EQ(T()->ProcessInput(0, sample.Get(), 0), MF_E_NOTACCEPTING);
    ASSERT_EQ(T()->GetInputStatus(0, &flags), S_OK);
    EXPECT_EQ(flags, 0u);
    ASSERT_EQ(T()->GetOutputStatus(&flags), S_OK);
    EXPECT_EQ(flags, static_cast<DWORD>(MFT_OUTPUT_STATUS_SAMPLE_READY));
    // Even the type already in use is refused while a sample is held, because that sample is
    // waiting to be processed with the current one.
    EXPECT_EQ(T()->SetInputType(0, type.Get(), 0), MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING);

    // The caller's own sample, a count other than one and missing pointers are refused and
    // leave the held sample where it is.
    out.pSample = sample.Get();
    // The transform hands out its own sample and does not fill one from the caller, so pSample has
    // to come in as null.
    EXPECT_EQ(T()->ProcessOutput(0, 1, &out, &status), E_INVALIDARG);
    out.pSample = nullptr;
    MFT_OUTPUT_DATA_BUFFER two[2] = {};
    EXPECT_EQ(T()->ProcessOutput(0, 2, two, &status), E_INVALIDARG);
    EXPECT_EQ(T()->ProcessOutput(0, 1, nullptr, &status), E_POINTER);
    EXPECT_EQ(T()->ProcessOutput(0, 1, &out, nullptr), E_POINTER);

    // Success here is the proof that none of the four refused calls consumed or dropped the held
    // sample.
    ASSERT_EQ(T()->ProcessOutput(0, 1, &out, &status), S_OK);
    kf::ComPtr<IMFSample> given;
    // ProcessOutput passes a reference to the caller in a plain pointer. Attach takes that
    // reference over without adding one, so it is released once and does not show up as a leak.
    given.Attach(out.pSample);
    EXPECT_EQ(given.Get(), sample.Get()) << "the input's own sample goes on";
    LONGLONG time = 0, duration = 0;
    EXPECT_EQ(given->GetSampleTime(&time), S_OK);
    EXPECT_EQ(given->GetSampleDuration(&duration), S_OK);
    EXPECT_EQ(time, 1234);
    EXPECT_EQ(duration, 400000);
    // The reference now belongs to given, and a pointer left in pSample would make the next call
    // the refused one from above.
    out.pSample = nullptr;
    EXPECT_EQ(T()->ProcessOutput(0, 1, &out, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
}

TEST_P(TransformContract, FlushDropsTheHeldSampleAndOtherMessagesKeepIt) {
    kf::ComPtr<IMFMediaType> type = mfttest::VideoType(MFVideoFormat_RGB32, 4, 4);
    ASSERT_TRUE(mfttest::Negotiate(T(), type.Get()));
    // 4 x 4 pixels of 4 bytes make 64 bytes, one whole frame.
    kf::ComPtr<IMFSample> sample = mfttest::MemorySample(std::vector<BYTE>(64));
    ASSERT_EQ(T()->ProcessInput(0, sample.Get(), 0), S_OK);
    for (MFT_MESSAGE_TYPE m : {MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, MFT_MESSAGE_NOTIFY_START_OF_STREAM,
                               MFT_MESSAGE_NOTIFY_END_OF_STREAM, MFT_MESSAGE_COMMAND_DRAIN})
        EXPECT_EQ(T()->ProcessMessage(m, 0), S_OK);
    // Agrees with the MF_SA_D3D_AWARE value of 0 that the attributes report: a Direct3D manager is
    // not taken.
    EXPECT_EQ(T()->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, 0), E_NOTIMPL);
    // The refusal shows that the sample is still held after every message so far, the drain
    // included.
    EXPECT_EQ(T()->ProcessInput(0, sample.Get(), 0), MF_E_NOTACCEPTING);
    EXPECT_EQ(T()->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
    MFT_OUTPUT_DATA_BUFFER out = {};
    DWORD status = 0;
    EXPECT_EQ(T()->ProcessOutput(0, 1, &out, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
    // The flush has emptied the slot and kept the types, so a sample goes in without a new
    // negotiation.
    EXPECT_EQ(T()->ProcessInput(0, sample.Get(), 0), S_OK);
    EXPECT_EQ(T()->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0), S_OK);
}

TEST_P(TransformContract, AttributesAndInterfaces) {
    kf::ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(T()->GetAttributes(attributes.Put()), S_OK);
    // The 7 is what the helper returns for a missing attribute, so a result of 0 proves that the
    // attribute is there with the value 0.
    EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MF_SA_D3D_AWARE, 7), 0u);
    EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE, 7), 0u);
    EXPECT_EQ(T()->GetAttributes(nullptr), E_POINTER);
    kf::ComPtr<IMFAttributes> stream;
    EXPECT_EQ(T()->GetInputStreamAttributes(0, stream.Put()), E_NOTIMPL);
    EXPECT_EQ(T()->GetOutputStreamAttributes(0, stream.Put()), E_NOTIMPL);

    const bool stamp = std::string(GetParam().name) == "stamp";
    kf::ComPtr<IUnknown> settings, other, unknown;
    EXPECT_EQ(T()->QueryInterface(stamp ? IID_IStampSettings : IID_IFlipSettings, settings.PutVoid()), S_OK);
    // Each transform answers for its own settings interface and must not claim the other's.
    EXPECT_EQ(T()->QueryInterface(stamp ? IID_IFlipSettings : IID_IStampSettings, other.PutVoid()), E_NOINTERFACE);
    // COM identifies an object by its IUnknown pointer, so asking through either interface has to
    // give the same address. The pointer in settings cannot serve for that, since it belongs to
    // the settings interface.
    ASSERT_EQ(settings->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
    kf::ComPtr<IUnknown> fromTransform;
    ASSERT_EQ(T()->QueryInterface(IID_IUnknown, fromTransform.PutVoid()), S_OK);
    EXPECT_EQ(unknown.Get(), fromTransform.Get()) << "one object identity";
    kf::ComPtr<IMFTransform> back;
    EXPECT_EQ(settings->QueryInterface(IID_IMFTransform, back.PutVoid()), S_OK);
    EXPECT_EQ(back.Get(), T());
}

INSTANTIATE_TEST_SUITE_P(Both, TransformContract, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<TransformKind>& info) {
                             // The suffix makes names readable, such as
                             // Both/TransformContract.AttributesAndInterfaces/stamp, where a plain
                             // index would stand otherwise.
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// The in-place pass

struct PassCase {
    // Width and height are in pixels; pixelBytes is 3 for RGB24 and 4 for RGB32.
    int32_t width, height, pixelBytes;
    bool topDown;
};
// The widths are all odd, so a mirrored row has a middle pixel that stays in place, and the
// heights are both odd and even. The 24-bit rows, of 3, 9, 15, 93 and 195 bytes, all fall short of
// a multiple of four and so need padding.
const PassCase kPassCases[] = {
    {1, 1, 3, false},  {1, 2, 4, true},    {3, 4, 3, false},  {3, 4, 4, true},   {5, 17, 3, true},
    {7, 18, 4, false}, {31, 20, 3, false}, {33, 21, 4, true}, {65, 36, 3, true}, {129, 35, 4, false},
};

// Row order and pixel size do not go along, so the kernels see rows in memory order and the caller
// has to choose the one for the pixel size.
kf::FrameGeometry Geometry(const PixelLayout& l) { return kf::FrameGeometry{l.width, l.height, l.stride}; }

// The frame is taken by value: the kernel flips this copy in place and the caller's input stays as
// it was for further comparisons.
std::vector<BYTE> ReferenceFlip(const PixelLayout& l, std::vector<BYTE> frame, int32_t mode) {
    if (l.pixelBytes == 4) kf::FlipFrame32Reference(frame.data(), Geometry(l), mode);
    else kf::FlipFrameReference(frame.data(), Geometry(l), mode);
    return frame;
}

// The tests here keep their transforms and samples in local variables, so these are released
// before TearDown runs.
class InPlacePass : public kftest::LeakCheckedTest {};

// Every mode, every case, in a buffer that ends at a guard page after the last row's padding,
// and in the platform's memory buffer and 2D buffer: each the reference kernel's frame.
TEST_F(InPlacePass, FlipGivesTheReferenceFrameInEveryBuffer) {
    for (const PassCase& c : kPassCases) {
        // Each size and mode gets a new transform, so no configured format or held sample carries
        // over from the round before.
        for (int32_t mode : {1, 2, 3, 4, 5, 0}) {
            const PixelLayout l = mfttest::MakePixelLayout(c.width, c.height, c.pixelBytes, c.topDown);
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << 8 * c.pixelBytes << "-bit "
                                            << (c.topDown ? "top-down" : "bottom-up") << " mode " << mode);
            kf::ComPtr<IMFTransform> t;
            ASSERT_EQ(mfttest::CreateTransform(kf::CFlipTransform::CreateInstance, t), S_OK);
            ASSERT_TRUE(mfttest::Negotiate(t.Get(), mfttest::LayoutType(l).Get()));
            kf::ComPtr<IFlipSettings> settings;
            ASSERT_EQ(t->QueryInterface(IID_IFlipSettings, settings.PutVoid()), S_OK);
            settings->SetFormat(c.width, c.height, mode);
            const std::vector<BYTE> input = mfttest::MakePicture(l, 1);
            const std::vector<BYTE> expected = ReferenceFlip(l, input, mode);
            // The order matters further down, where index 2 stands for the 2D buffer. In the
            // guarded buffer a read or write past the frame's last byte faults at once instead of
            // passing unnoticed.
            kf::ComPtr<IMFSample> samples[] = {mfttest::GuardedSample(input), mfttest::MemorySample(input),
                                               mfttest::TwoDimensionalSample(l, input)};
            for (size_t s = 0; s < 3; ++s) {
                ASSERT_TRUE(samples[s]) << "buffer kind " << s;
                kf::ComPtr<IMFSample> out;
                ASSERT_TRUE(mfttest::RunSample(t.Get(), samples[s].Get(), out));
                std::vector<BYTE> got = mfttest::SampleBytes(out.Get(), s == 2 ? &l : nullptr);
                if (s == 2) {
                    // The 2D buffer's own padding is not ours to compare.
                    got = [&] {
                        std::vector<BYTE> g = got;
                        // The padding bytes are overwritten with the expected ones, so only pixels
                        // can differ. With five 24-bit pixels in a 16-byte row, that is byte 15 of
                        // each row.
                        for (int m = 0; m < l.height; ++m)
                            for (int p = l.width * l.pixelBytes; p < l.stride; ++p)
                                g[static_cast<size_t>(m) * l.stride + p] =
                                    expected[static_cast<size_t>(m) * l.stride + p];
                        return g;
                    }();
                }
                // For the first two buffers this compares the padding as well, so the transform
                // must leave there exactly what the reference kernel leaves.
                EXPECT_EQ(got, expected) << "buffer kind " << s;
            }
        }
    }
}

// Before SetFormat the flip works on the negotiated size, whatever it is.
TEST_F(InPlacePass, FlipTakesTheNegotiatedSizeUntilSetFormat) {
    const PixelLayout l = mfttest::MakePixelLayout(45, 13, 4, false);
    kf::ComPtr<IMFTransform> t;
    ASSERT_EQ(mfttest::CreateTransform(kf::CFlipTransform::CreateInstance, t), S_OK);
    ASSERT_TRUE(mfttest::Negotiate(t.Get(), mfttest::LayoutType(l).Get()));
    const std::vector<BYTE> input = mfttest::MakePicture(l, 2);
    kf::ComPtr<IMFSample> out;
    ASSERT_TRUE(mfttest::RunSample(t.Get(), mfttest::GuardedSample(input).Get(), out));
    // FlipMirror is the mode in force until SetFormat is called.
    EXPECT_EQ(mfttest::SampleBytes(out.Get()), ReferenceFlip(l, input, FlipMirror));
    // A configured size larger than the frame leaves it as it was.
    kf::ComPtr<IFlipSettings> settings;
    ASSERT_EQ(t->QueryInterface(IID_IFlipSettings, settings.PutVoid()), S_OK);
    // One pixel wider than the 45 negotiated is enough: the frame must not be touched, as its rows
    // would be read at the wrong length.
    settings->SetFormat(46, 13, FlipVertical);
    ASSERT_TRUE(mfttest::RunSample(t.Get(), mfttest::GuardedSample(input).Get(), out));
    EXPECT_EQ(mfttest::SampleBytes(out.Get()), input);
    // A smaller one works on the first rows in memory at the default stride of its width.
    settings->SetFormat(45, 6, FlipVertical);
    ASSERT_TRUE(mfttest::RunSample(t.Get(), mfttest::GuardedSample(input).Get(), out));
    std::vector<BYTE> expected = input;
    // 45 pixels of 4 bytes give the stride of 180. Rows 0 and 5, 1 and 4, and 2 and 3 change
    // places in the first 1080 bytes, while rows 6 to 12 keep the input.
    kf::FlipFrame32Reference(expected.data(), kf::FrameGeometry{45, 6, 180}, FlipVertical);
    EXPECT_EQ(mfttest::SampleBytes(out.Get()), expected);
}

// What the stamp changed lies in the band at the picture's bottom, and a 32-bit frame's
// fourth bytes are untouched; rows above the band stay as they were.
TEST_F(InPlacePass, StampStaysInItsBandInEveryBuffer) {
    for (const PassCase& c : kPassCases) {
        // The small cases are enlarged so that the band has some rows: 1 x 1 becomes 43 x 105,
        // whose band is 3 rows.
        const PixelLayout l = mfttest::MakePixelLayout(c.width * 3 + 40, c.height * 5 + 100, c.pixelBytes, c.topDown);
        SCOPED_TRACE(testing::Message() << l.width << "x" << l.height << " " << 8 * l.pixelBytes << "-bit "
                                        << (l.topDown ? "top-down" : "bottom-up"));
        kf::ComPtr<IMFTransform> t;
        ASSERT_EQ(mfttest::CreateTransform(kf::CStampTransform::CreateInstance, t), S_OK);
        ASSERT_TRUE(mfttest::Negotiate(t.Get(), mfttest::LayoutType(l).Get()));
        // Three percent of the height, rounded to the nearest row: 185 rows give 605 / 100 = 6 for
        // 5.55, and 275 rows give 875 / 100 = 8 for 8.25.
        const int32_t band = (3 * l.height + 50) / 100;
        const std::vector<BYTE> input = mfttest::MakePicture(l, 3);
        kf::ComPtr<IMFSample> samples[] = {mfttest::GuardedSample(input), mfttest::TwoDimensionalSample(l, input)};
        for (size_t s = 0; s < 2; ++s) {
            ASSERT_TRUE(samples[s]) << "buffer kind " << s;
            kf::ComPtr<IMFSample> out;
            ASSERT_TRUE(mfttest::RunSample(t.Get(), samples[s].Get(), out));
            const std::vector<BYTE> got = mfttest::SampleBytes(out.Get(), s == 1 ? &l : nullptr);
            ASSERT_EQ(got.size(), input.size());
            int changedInBand = 0;
            for (int m = 0; m < l.height; ++m) {
                // Turns a memory row into a distance from the picture's bottom. In a top-down
                // frame of 105 rows, memory row 104 is the bottom one and becomes 0; in a
                // bottom-up frame the two are the same.
                const int pictureRowFromBottom = l.topDown ? l.height - 1 - m : m;
                for (int x = 0; x < l.width; ++x) {
                    const size_t at = static_cast<size_t>(m) * l.stride + static_cast<size_t>(x) * l.pixelBytes;
                    // Only the three colour bytes count as a change, since the fourth byte of a
                    // 32-bit pixel has its own check below.
                    const bool changed = std::memcmp(&got[at], &input[at], 3) != 0;
                    if (pictureRowFromBottom >= band) {
                        ASSERT_FALSE(changed) << "pixel " << x << " of picture row " << pictureRowFromBottom;
                    }
                    changedInBand += changed;
                    if (l.pixelBytes == 4) {
                        ASSERT_EQ(got[at + 3], input[at + 3]) << "fourth byte of pixel " << x;
                    }
                }
            }
            // Without this a stamp that drew nothing would pass. More changed pixels than the band
            // has rows means that at least one row has several.
            EXPECT_GT(changedInBand, band) << "buffer kind " << s;
        }
    }
}

// A type without MF_MT_DEFAULT_STRIDE has the default stride and the platform's default row
// order for RGB, bottom-up: the stamp goes into the first rows in memory.
TEST_F(InPlacePass, TypeWithoutStrideIsBottomUpAtTheDefaultStride) {
    for (int32_t pixelBytes : {3, 4}) {
        const PixelLayout l = mfttest::MakePixelLayout(101, 200, pixelBytes, false);
        kf::ComPtr<IMFTransform> t;
        ASSERT_EQ(mfttest::CreateTransform(kf::CStampTransform::CreateInstance, t), S_OK);
        ASSERT_TRUE(mfttest::Negotiate(t.Get(), mfttest::VideoType(l.Subtype(), l.width, l.height).Get()));
        MFT_INPUT_STREAM_INFO info = {};
        ASSERT_EQ(t->GetInputStreamInfo(0, &info), S_OK);
        // The frame size has to come from the width alone: 303 bytes round up to 304 for RGB24 and
        // 101 pixels take 404 for RGB32, each times 200 rows.
        EXPECT_EQ(info.cbSize, l.Bytes());
        const std::vector<BYTE> input = mfttest::MakePicture(l, 0);
        kf::ComPtr<IMFSample> out;
        ASSERT_TRUE(mfttest::RunSample(t.Get(), mfttest::GuardedSample(input).Get(), out));
        const std::vector<BYTE> got = mfttest::SampleBytes(out.Get());
        const size_t band = static_cast<size_t>(6) * l.stride;  // 3 % of 200 rows
        EXPECT_NE(0, std::memcmp(got.data(), input.data(), band)) << pixelBytes;
        // The comparison runs over whole rows, so the padding above the band must be unchanged
        // too.
        EXPECT_EQ(0, std::memcmp(got.data() + band, input.data() + band, got.size() - band)) << pixelBytes;
    }
}

// A type without a stride agrees with one that gives the default stride in either row order,
// and that one decides: here top-down, so the stamp goes into the last rows in memory.
TEST_F(InPlacePass, TheTypeThatGivesTheStrideDecidesTheRowOrder) {
    const PixelLayout l = mfttest::MakePixelLayout(101, 200, 4, true);
    kf::ComPtr<IMFTransform> t;
    ASSERT_EQ(mfttest::CreateTransform(kf::CStampTransform::CreateInstance, t), S_OK);
    // The output type goes first here, which shows that negotiation may start from either side.
    ASSERT_EQ(t->SetOutputType(0, mfttest::LayoutType(l).Get(), 0), S_OK);
    // A stride of 400 is shorter than the 404 bytes of a row. The refusal must not disturb the
    // output type, as the next call relies on it.
    EXPECT_EQ(t->SetInputType(0, mfttest::VideoType(l.Subtype(), 101, 200, 400).Get(), 0), MF_E_INVALIDMEDIATYPE);
    ASSERT_EQ(t->SetInputType(0, mfttest::VideoType(l.Subtype(), 101, 200).Get(), 0), S_OK);
    const std::vector<BYTE> input = mfttest::MakePicture(l, 0);
    kf::ComPtr<IMFSample> out;
    ASSERT_TRUE(mfttest::RunSample(t.Get(), mfttest::GuardedSample(input).Get(), out));
    const std::vector<BYTE> got = mfttest::SampleBytes(out.Get());
    // The 194 rows above the band come first in memory, 78376 bytes in all; the last 6 rows hold
    // the stamp.
    const size_t above = static_cast<size_t>(200 - 6) * l.stride;
    EXPECT_EQ(0, std::memcmp(got.data(), input.data(), above));
    EXPECT_NE(0, std::memcmp(got.data() + above, input.data() + above, got.size() - above));
}

// The count: frames that pass, from 1; streaming messages and flushes leave it running;
// SetFormat restarts it.
TEST_F(InPlacePass, StampCountsFramesAsTheFilterDoes) {
    kf::ComPtr<IMFTransform> t;
    ASSERT_EQ(mfttest::CreateTransform(kf::CStampTransform::CreateInstance, t), S_OK);
    // static_cast checks nothing at run time, so this is valid only because
    // CStampTransform::CreateInstance made the object. The pointer adds no reference and must not
    // be used after t is gone.
    auto* stamp = static_cast<kf::CStampTransform*>(static_cast<kf::CInPlaceVideoTransform*>(t.Get()));
    const PixelLayout l = mfttest::MakePixelLayout(64, 40, 3, false);
    ASSERT_TRUE(mfttest::Negotiate(t.Get(), mfttest::LayoutType(l).Get()));
    const std::vector<BYTE> input = mfttest::MakePicture(l, 0);
    kf::ComPtr<IMFSample> out;
    // Neither creation nor negotiation counts as a frame.
    EXPECT_EQ(stamp->Count(), 0u);
    t->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(mfttest::RunSample(t.Get(), mfttest::MemorySample(input).Get(), out));
    EXPECT_EQ(stamp->Count(), 3u);
    for (MFT_MESSAGE_TYPE m : {MFT_MESSAGE_COMMAND_FLUSH, MFT_MESSAGE_NOTIFY_END_OF_STREAM,
                               MFT_MESSAGE_NOTIFY_END_STREAMING, MFT_MESSAGE_NOTIFY_BEGIN_STREAMING})
        t->ProcessMessage(m, 0);
    ASSERT_TRUE(mfttest::RunSample(t.Get(), mfttest::MemorySample(input).Get(), out));
    EXPECT_EQ(stamp->Count(), 4u);
    // A sample flushed before its output is not a frame that passed.
    ASSERT_EQ(t->ProcessInput(0, mfttest::MemorySample(input).Get(), 0), S_OK);
    t->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    // Taking a sample in is therefore not what raises the count.
    EXPECT_EQ(stamp->Count(), 4u);
    kf::ComPtr<IStampSettings> settings;
    ASSERT_EQ(t->QueryInterface(IID_IStampSettings, settings.PutVoid()), S_OK);
    // The size is the one already negotiated, so the restart comes from the call itself and does
    // not need a change of format.
    settings->SetFormat(64, 40, StampFrameCount);
    EXPECT_EQ(stamp->Count(), 0u);
    ASSERT_TRUE(mfttest::RunSample(t.Get(), mfttest::MemorySample(input).Get(), out));
    EXPECT_EQ(stamp->Count(), 1u);
}

// A sample with no buffer, or an empty one, passes unchanged.
TEST_F(InPlacePass, SamplesWithoutAFrameGoOnUntouched) {
    for (auto create : {kf::CStampTransform::CreateInstance, kf::CFlipTransform::CreateInstance}) {
        kf::ComPtr<IMFTransform> t;
        ASSERT_EQ(mfttest::CreateTransform(create, t), S_OK);
        ASSERT_TRUE(mfttest::Negotiate(t.Get(), mfttest::VideoType(MFVideoFormat_RGB24, 64, 40).Get()));
        kf::ComPtr<IMFSample> empty;
        ASSERT_EQ(MFCreateSample(empty.Put()), S_OK);
        kf::ComPtr<IMFSample> out;
        ASSERT_TRUE(mfttest::RunSample(t.Get(), empty.Get(), out));
        // A frame of this type is 192 bytes by 40 rows, 7680 in all. With only 100 bytes before
        // the guard page, a transform that trusted the negotiated size would fault.
        const std::vector<BYTE> shortFrame(100, 0x5A);
        ASSERT_TRUE(mfttest::RunSample(t.Get(), mfttest::GuardedSample(shortFrame).Get(), out));
        EXPECT_EQ(mfttest::SampleBytes(out.Get()), shortFrame);
    }
}

}  // namespace
