// Bad media types under Wine: every combination of major type, subtype, format type, format
// block (none, a null pointer with a length, and every length from 0 to past a
// VIDEOINFOHEADER, each ending at a no-access page) and bit count, at each filter's
// CheckInputType and CheckTransform, at its input pin's QueryAccept through the shipped
// module, and a table of them in real connections. A block too short is never read: reading
// it would fault at the guard page.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "flip_filter.h"
#include "reliability_support.h"
#include "stamp_filter.h"

namespace {

using kf::ComPtr;

// Describe reports a case by its positions in these lists and passes their lengths as the literals
// 3, 5 and 5, so a list that grows or shrinks needs the literal changed with it. The one accepted
// combination is the first entry of each list.
const GUID kMajors[] = {MEDIATYPE_Video, MEDIATYPE_Audio, GUID_NULL};
const GUID kSubtypes[] = {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB8, MEDIASUBTYPE_YUY2, GUID_NULL};
const GUID kFormats[] = {FORMAT_VideoInfo, FORMAT_VideoInfo2, FORMAT_WaveFormatEx, FORMAT_None, GUID_NULL};
// The 24 has to stay in this list: ForEveryType runs blocks shorter than the header with that
// value alone, so without it those cases would all be skipped.
const WORD kBitCounts[] = {24, 0, 1, 8, 16, 23, 25, 32, 48, 0xFFFF};
constexpr size_t kFullBlock = sizeof(VIDEOINFOHEADER);
// The 16 bytes past the header prove that a longer block is still accepted and that only a shorter
// one is refused.
constexpr size_t kLongestBlock = kFullBlock + 16;

// The format block of one case. Shorter blocks hold the leading bytes of a complete RGB24
// header (biBitCount 24 included where it fits), so only their length can make them wrong.
enum class Block { Absent, NullWithLength, Guarded };
struct BlockCase {
    Block kind;
    // For NullWithLength this is the length claimed in cbFormat while pbFormat is null; for Absent
    // it is 0.
    size_t length;  // Guarded: the block's bytes
};

// With the 88-byte VIDEOINFOHEADER this gives 107 cases: the two without a pointer, then the
// guarded lengths 0 to 104.
std::vector<BlockCase> BlockCases() {
    std::vector<BlockCase> cases = {{Block::Absent, 0}, {Block::NullWithLength, kFullBlock}};
    for (size_t length = 0; length <= kLongestBlock; ++length) cases.push_back({Block::Guarded, length});
    return cases;
}

// Only biBitCount varies. The image size stays at the 6144 bytes of 64 x 32 RGB24 whatever the bit
// count, so a refusal can be put down to the bit count and not to a changed size. The negative
// height marks a top-down image.
VIDEOINFOHEADER HeaderWithBits(WORD bits) {
    VIDEOINFOHEADER vih = {};
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = 64;
    vih.bmiHeader.biHeight = -32;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = bits;
    vih.bmiHeader.biSizeImage = 64 * 3 * 32;
    return vih;
}

// One guard-paged block per length, refilled for each case.
class GuardedBuffers {
public:
    // The index in m_blocks is the block's length, which Fill relies on, so a failed creation must
    // keep its place as a null entry for Ready to find.
    GuardedBuffers() {
        for (size_t length = 0; length <= kLongestBlock; ++length)
            m_blocks.push_back(kftest::GuardedBuffer::Create(length));
    }
    // Ask this before the first Fill, which dereferences the entry without a check.
    bool Ready() const {
        for (const auto& b : m_blocks)
            if (!b) return false;
        return true;
    }
    // Copies as much of the header as fits: 87 bytes get all but its last byte, 104 bytes get the
    // whole header and then 16 bytes of 0x5A. The pointer stays owned by this object, and the next
    // Fill of the same length overwrites the contents, so two blocks of one length that must exist
    // together need two GuardedBuffers.
    BYTE* Fill(size_t length, WORD bits) {
        BYTE* data = m_blocks[length]->Data();
        const VIDEOINFOHEADER vih = HeaderWithBits(bits);
        std::memset(data, 0x5A, length);
        std::memcpy(data, &vih, length < kFullBlock ? length : kFullBlock);
        return data;
    }

private:
    std::vector<std::unique_ptr<kftest::GuardedBuffer>> m_blocks;
};

// A media type whose format block is borrowed, not owned: it is let go of before the
// CMediaType's destructor could free it.
class BorrowedType {
public:
    BorrowedType(REFGUID major, REFGUID sub, REFGUID format, BYTE* block, ULONG length) {
        m_type.majortype = major;
        m_type.subtype = sub;
        m_type.formattype = format;
        m_type.bFixedSizeSamples = TRUE;
        m_type.lSampleSize = 64 * 3 * 32;
        m_type.pbFormat = block;
        m_type.cbFormat = length;
    }
    // This body runs before m_type is destroyed, so the CMediaType finds no block to free. The
    // memory belongs to GuardedBuffers and did not come from CoTaskMemAlloc.
    ~BorrowedType() {
        m_type.pbFormat = nullptr;
        m_type.cbFormat = 0;
    }
    BorrowedType(const BorrowedType&) = delete;
    BorrowedType& operator=(const BorrowedType&) = delete;
    CMediaType* Get() { return &m_type; }

private:
    CMediaType m_type;
};

struct Verdict {
    HRESULT check;  // CheckInputType
    bool accepted;  // the one type both filters take
};

// The format type is judged first, and a wrong one gives E_INVALIDARG whatever else is wrong:
// audio with FORMAT_None is E_INVALIDARG, audio with FORMAT_VideoInfo is E_FAIL. A null pointer
// claiming 88 bytes also gives E_FAIL.
Verdict Expected(REFGUID major, REFGUID sub, REFGUID format, const BlockCase& block, WORD bits) {
    if (format != FORMAT_VideoInfo) return {E_INVALIDARG, false};
    const bool accepted = major == MEDIATYPE_Video && sub == MEDIASUBTYPE_RGB24 && block.kind == Block::Guarded &&
                          block.length >= kFullBlock && bits == 24;
    return {accepted ? S_OK : E_FAIL, accepted};
}

// Names a case by list positions, for example "major 0 subtype 1 format 0 block guarded 88 bits
// 24" for video, RGB32 and FORMAT_VideoInfo.
std::string Describe(REFGUID major, REFGUID sub, REFGUID format, const BlockCase& block, WORD bits) {
    auto index = [](const GUID* list, size_t n, REFGUID g) {
        for (size_t i = 0; i < n; ++i)
            if (list[i] == g) return static_cast<int>(i);
        return -1;
    };
    // The order must match the enumerators of Block, whose value is the index.
    const char* kinds[] = {"absent", "null+length", "guarded"};
    return "major " + std::to_string(index(kMajors, 3, major)) + " subtype " +
           std::to_string(index(kSubtypes, 5, sub)) + " format " + std::to_string(index(kFormats, 5, format)) +
           " block " + kinds[static_cast<int>(block.kind)] + " " + std::to_string(block.length) + " bits " +
           std::to_string(bits);
}

// Runs fn(major, sub, format, block, bits, type) over every combination; for blocks that cannot
// hold biBitCount the bit count is not varied.
template <typename Fn>
int ForEveryType(GuardedBuffers& blocks, Fn fn) {
    // Each of the 75 combinations of the three identifiers has 90 block cases run once and 17
    // lengths (88 to 104) run with ten bit counts, so the total is 75 * (90 + 170) = 19500.
    int cases = 0;
    for (const GUID& major : kMajors)
        for (const GUID& sub : kSubtypes)
            for (const GUID& format : kFormats)
                for (const BlockCase& block : BlockCases())
                    for (WORD bits : kBitCounts) {
                        // The whole header is required here, so a block that ends inside it runs
                        // once even if it reaches past biBitCount.
                        const bool holdsBits = block.kind == Block::Guarded && block.length >= kFullBlock;
                        if (!holdsBits && bits != 24) continue;
                        // Absent and NullWithLength both pass a null pointer; the length given to
                        // BorrowedType is what tells them apart.
                        BYTE* data = block.kind == Block::Guarded ? blocks.Fill(block.length, bits) : nullptr;
                        // The type lives for this one call, so fn must not keep the pointer it is
                        // given.
                        BorrowedType type(major, sub, format, data, static_cast<ULONG>(block.length));
                        fn(major, sub, format, block, bits, type.Get());
                        ++cases;
                    }
    return cases;
}

// The filter classes themselves, so their own checks can be called directly.
struct FilterClass {
    const char* name;
    CUnknown*(WINAPI* create)(LPUNKNOWN, HRESULT*);
    bool checksTransform;  // the stamp filter checks the output type; the flip filter keeps S_OK
};

class BadMediaTypes : public testing::TestWithParam<FilterClass> {};

TEST_P(BadMediaTypes, CheckInputTypeAndCheckTransformGiveTheirResultForEveryType) {
    // Two sets, so that the input and output types of one case have separate blocks and a
    // comparison has to look at the contents, not at equal pointers.
    GuardedBuffers blocks, outBlocks;
    ASSERT_TRUE(blocks.Ready() && outBlocks.Ready());
    kftest::LiveObjectBaseline baseline;
    HRESULT hr = S_OK;
    CUnknown* object = GetParam().create(nullptr, &hr);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(hr, S_OK);
    // A CUnknown starts with a reference count of zero, so the test takes a reference of its own;
    // the NonDelegatingRelease below drops it and destroys the filter before the baseline is
    // compared.
    object->NonDelegatingAddRef();
    // These downcasts are unchecked and hold only while each create function in the suite returns
    // a class derived from CTransInPlaceFilter.
    auto* filter = static_cast<CTransInPlaceFilter*>(static_cast<CBaseFilter*>(object));
    int wrong = 0;
    const int cases = ForEveryType(blocks, [&](REFGUID major, REFGUID sub, REFGUID format, const BlockCase& block,
                                               WORD bits, CMediaType* type) {
        const Verdict expected = Expected(major, sub, format, block, bits);
        const HRESULT check = filter->CheckInputType(type);
        // The same type again in a block of its own, and one that differs in a single field.
        BYTE* same = block.kind == Block::Guarded ? outBlocks.Fill(block.length, bits) : nullptr;
        BorrowedType out(major, sub, format, same, static_cast<ULONG>(block.length));
        const HRESULT transform = filter->CheckTransform(type, out.Get());
        // RGB555 is not in kSubtypes, so this type differs from the input in every case. It shares
        // its block with out, which works because neither of them frees it.
        BorrowedType other(major, MEDIASUBTYPE_RGB555, format, same, static_cast<ULONG>(block.length));
        const HRESULT transformOther = filter->CheckTransform(type, other.Get());
        const bool checksOutput = GetParam().checksTransform;
        // The flip filter is expected to answer S_OK even for a bad type. The stamp filter is
        // expected to answer S_OK only for an accepted type paired with its equal, and E_FAIL for
        // every pair with a different subtype.
        const HRESULT wantTransform = !checksOutput || expected.accepted ? S_OK : E_FAIL;
        const HRESULT wantOther = checksOutput ? E_FAIL : S_OK;
        if (check != expected.check || transform != wantTransform || transformOther != wantOther) {
            // Only the first ten mismatches are printed, but all are counted for the check and the
            // figures below.
            if (++wrong <= 10)
                ADD_FAILURE() << Describe(major, sub, format, block, bits) << ": CheckInputType 0x" << std::hex << check
                              << ", CheckTransform 0x" << transform << " and 0x" << transformOther;
        }
    });
    object->NonDelegatingRelease();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(baseline.IsBack());
    kftest::ReportFigures(std::string("filter=") + GetParam().name + " test=bad-media-types cases=" +
                          std::to_string(cases) + " findings=" + std::to_string(wrong));
}

INSTANTIATE_TEST_SUITE_P(Filters, BadMediaTypes,
                         testing::Values(FilterClass{"stamp", &CStampFilter::CreateInstance, true},
                                         FilterClass{"flip", &CFlipFilter::CreateInstance, false}),
                         [](const testing::TestParamInfo<FilterClass>& info) { return info.param.name; });

// ---- Through the shipped modules

struct ModuleCase {
    const char* name;
    const kftest::FilterModule& (*module)();
};

class BadMediaTypesAtPins : public testing::TestWithParam<ModuleCase> {
protected:
    // Runs after the test body's ComPtr locals are gone, so anything but S_OK means that an object
    // of the module is still alive.
    void TearDown() override { EXPECT_EQ(GetParam().module().CanUnloadNow(), S_OK); }
};

TEST_P(BadMediaTypesAtPins, QueryAcceptTakesOnlyRgb24OnEitherPin) {
    const kftest::FilterModule& module = GetParam().module();
    ASSERT_TRUE(module.Loaded());
    GuardedBuffers blocks;
    ASSERT_TRUE(blocks.Ready());
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(module.CreateFilter(filter), S_OK);
    ComPtr<IPin> input, output;
    ASSERT_EQ(filter->FindPin(L"In", input.Put()), S_OK);
    ASSERT_EQ(filter->FindPin(L"Out", output.Put()), S_OK);
    int wrong = 0;
    ForEveryType(blocks,
                 [&](REFGUID major, REFGUID sub, REFGUID format, const BlockCase& block, WORD bits, CMediaType* type) {
                     // QueryAccept answers yes or no, so the E_INVALIDARG and E_FAIL of
                     // CheckInputType are both expected as S_FALSE here.
                     const HRESULT want = Expected(major, sub, format, block, bits).accepted ? S_OK : S_FALSE;
                     const HRESULT in = input->QueryAccept(type);
                     const HRESULT out = output->QueryAccept(type);
                     // The count rises only on a mismatch, because && stops before the increment
                     // when both pins agree.
                     if ((in != want || out != want) && ++wrong <= 10)
                         ADD_FAILURE() << Describe(major, sub, format, block, bits) << ": input 0x" << std::hex << in
                                       << ", output 0x" << out;
                 });
    EXPECT_EQ(wrong, 0);
}

// Real connections from a source that offers only the given type: the refused ones fail at
// the first link and leave nothing connected; the accepted ones connect and stream.
struct OfferedType {
    const char* name;
    GUID major, sub, format;
    long blockLength;  // -1: no block
    // Has no effect when blockLength is -1, since there is no header to put it in.
    WORD bits;
    bool accepted;
};

// The lengths sit on both sides of the limit: ShortBlock is one byte under the header and refused,
// Rgb24LongerBlock is 12 bytes over it and accepted.
const OfferedType kOffered[] = {
    {"Rgb24", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), 24, true},
    {"Rgb24LongerBlock", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER) + 12, 24, true},
    {"Rgb32Subtype", MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), 32, false},
    {"AudioMajor", MEDIATYPE_Audio, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), 24, false},
    {"VideoInfo2Format", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER) + 24, 24,
     false},
    {"NoFormatType", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, GUID_NULL, -1, 24, false},
    {"Bits32", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), 32, false},
    {"Bits0", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), 0, false},
    {"ShortBlock", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER) - 1, 24, false},
    {"NoBlock", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, -1, 24, false},
};

CMediaType MakeOffered(const OfferedType& t) {
    CMediaType mt;
    mt.majortype = t.major;
    mt.subtype = t.sub;
    mt.formattype = t.format;
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = 32 * 3 * 16;
    if (t.blockLength >= 0) {
        // The block comes from CoTaskMemAlloc because the CMediaType owns it and frees it with
        // CoTaskMemFree, unlike the borrowed blocks above.
        mt.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(static_cast<size_t>(t.blockLength)));
        mt.cbFormat = static_cast<ULONG>(t.blockLength);
        std::memset(mt.pbFormat, 0, mt.cbFormat);
        VIDEOINFOHEADER vih = HeaderWithBits(t.bits);
        // The size must agree with the 32 x 16 source configured in the connection test, so it
        // replaces the 64 x 32 of HeaderWithBits.
        vih.bmiHeader.biWidth = 32;
        vih.bmiHeader.biHeight = 16;
        vih.bmiHeader.biSizeImage = 32 * 3 * 16;
        // Takes the shorter of block and header: ShortBlock loses the last header byte, and a
        // longer block keeps zeros after the header.
        std::memcpy(mt.pbFormat, &vih, std::min<size_t>(mt.cbFormat, sizeof(vih)));
    }
    return mt;
}

TEST_P(BadMediaTypesAtPins, RealConnectionsRefuseEveryBadTypeAndStreamTheGoodOnes) {
    const kftest::FilterModule& module = GetParam().module();
    ASSERT_TRUE(module.Loaded());
    kftest::LiveObjectBaseline baseline;
    // Each row builds its own filter, source, sink and graph, so a refused connection cannot
    // affect the next row, and all of them are released before the baseline is compared.
    for (const OfferedType& offered : kOffered) {
        SCOPED_TRACE(offered.name);
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(module.CreateFilter(filter), S_OK);
        kftest::SourceConfig config;
        config.width = 32;
        config.height = 16;
        config.frameCount = 3;
        config.offeredType = MakeOffered(offered);
        ComPtr<kftest::CTestSource> source;
        ComPtr<kftest::CTestSink> sink;
        ASSERT_EQ(kftest::CTestSource::Create(config, source), S_OK);
        ASSERT_EQ(kftest::CTestSink::Create({}, sink), S_OK);
        kftest::TestGraph graph;
        const HRESULT hr = graph.Build(source.Get(), {filter.Get()}, sink.Get());
        if (offered.accepted) {
            ASSERT_EQ(hr, S_OK);
            EXPECT_TRUE(graph.RunToCompletion());
            EXPECT_EQ(sink->SampleCount(), 3u);
            // The comparison covers the format block too, so for Rgb24LongerBlock the 12 extra
            // bytes must arrive as well.
            EXPECT_TRUE(sink->ConnectedType() == *config.offeredType) << "the type runs through unchanged";
        } else {
            EXPECT_TRUE(FAILED(hr)) << "connected: 0x" << std::hex << hr;
            EXPECT_EQ(graph.FailedLink(), 0);
            ComPtr<IPin> input, peer;
            ASSERT_EQ(filter->FindPin(L"In", input.Put()), S_OK);
            EXPECT_EQ(input->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
        }
    }
    EXPECT_TRUE(baseline.IsBack());
}

// The parameters are functions, not modules, so a module is loaded when a test first asks for it
// and not while the suite is being registered.
INSTANTIATE_TEST_SUITE_P(Modules, BadMediaTypesAtPins,
                         testing::Values(ModuleCase{"korvane", &kftest::StampModule},
                                         ModuleCase{"flip", &kftest::FlipModule}),
                         [](const testing::TestParamInfo<ModuleCase>& info) { return info.param.name; });

}  // namespace
