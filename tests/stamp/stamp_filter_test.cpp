// The stamp filter's COM surface without frames: creation and interfaces (also aggregated),
// the property page list, the media type checks (absent and short format blocks included),
// GetMediaType and DecideBufferSize unconnected and connected, and quality messages.
#include <gtest/gtest.h>
#include "counting_unknown.h"

#include <climits>
#include <functional>
#include <memory>
#include <string>

#include "stamp_support.h"

namespace {

using kftest::StampUnderTest;

// Drives one stamp filter object mostly by direct calls to its COM interfaces and C++ methods,
// comparing result codes, pointers and reference counts. The type checks share a table of changes
// to a valid RGB24 type: the same table feeds the direct calls to CheckInputType and
// CheckTransform and, at the end, real connection attempts. Small fakes stand in for what the
// filter calls: a malloc spy that fails one allocation and an allocator that records the request
// and alters the grant. Tests that need a connected input build a source and a graph first, since
// GetMediaType and DecideBufferSize answer E_UNEXPECTED without one.
class StampFilterTest : public kftest::LeakCheckedTest {};

// Release returns the count left after it, so the pair reads the count and leaves it as it was.
ULONG RefCount(IUnknown* p) {
    p->AddRef();
    return p->Release();
}

TEST_F(StampFilterTest, InterfacesThroughEveryPart) {
    StampUnderTest stamp;
    ASSERT_EQ(stamp.Create(), S_OK);
    kf::ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(stamp.filter.As(pages), S_OK);
    IUnknown* parts[] = {stamp.filter.Get(), stamp.settings.Get(), pages.Get()};
    // The baseline is taken once all three interface pointers are held, because a reference taken
    // through one part shows up in the filter's own count.
    const ULONG held = RefCount(stamp.filter.Get());
    for (IUnknown* part : parts) {
        void* p = nullptr;
        ASSERT_EQ(part->QueryInterface(IID_IStampSettings, &p), S_OK);
        // Whichever part is asked, the same interface pointer must come back, so a caller can
        // reach every interface from any other.
        EXPECT_EQ(p, static_cast<void*>(stamp.settings.Get()));
        EXPECT_EQ(RefCount(stamp.filter.Get()), held + 1);  // the owner got the reference
        static_cast<IUnknown*>(p)->Release();
        ASSERT_EQ(part->QueryInterface(IID_ISpecifyPropertyPages, &p), S_OK);
        EXPECT_EQ(p, static_cast<void*>(pages.Get()));
        static_cast<IUnknown*>(p)->Release();
        ASSERT_EQ(part->QueryInterface(IID_IBaseFilter, &p), S_OK);
        EXPECT_EQ(p, static_cast<void*>(stamp.filter.Get()));
        static_cast<IUnknown*>(p)->Release();
        // For these base interfaces only success is checked, not which pointer comes back; each
        // reference is still given back so that the count check below holds.
        for (REFIID base : {IID_IMediaFilter, IID_IPersist, IID_IAMovieSetup, IID_IUnknown}) {
            ASSERT_EQ(part->QueryInterface(base, &p), S_OK);
            static_cast<IUnknown*>(p)->Release();
        }
        // A non-null start value makes the null check below meaningful: it passes only if the
        // failed query itself cleared the pointer.
        p = reinterpret_cast<void*>(1);
        EXPECT_EQ(part->QueryInterface(IID_IDispatch, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(part->QueryInterface(IID_IStampSettings, nullptr), E_POINTER);
        // Back at the baseline, so neither the successful queries nor the two refused ones left a
        // reference behind.
        EXPECT_EQ(RefCount(stamp.filter.Get()), held);
    }
    CLSID clsid = {};
    kf::ComPtr<IPersist> persist;
    ASSERT_EQ(stamp.filter.As(persist), S_OK);
    ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_StampFilter);
}


// The outer object's count is followed through the whole test: 1 at the start, 2 after the
// settings query, 3 after AddRef, 4 after the query for IUnknown, then back to 1 after three
// releases. The inner object's own count is held apart from it, through the non-delegating methods
// only.
TEST_F(StampFilterTest, AggregatedPartsDelegateToTheOuterObject) {
    kftest::CountingUnknown outer;
    HRESULT hr = S_OK;
    CUnknown* unknown = CStampFilter::CreateInstance(&outer, &hr);
    ASSERT_NE(unknown, nullptr);
    INonDelegatingUnknown* inner = unknown;
    // A CUnknown starts with a count of zero, so the test takes the first reference itself; the
    // last line gives it back.
    inner->NonDelegatingAddRef();
    // INonDelegatingUnknown has its three methods in the same vtable order as IUnknown, which is
    // what lets the outer object call the inner one through this cast.
    outer.inner = reinterpret_cast<IUnknown*>(inner);

    void* p = nullptr;
    ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IStampSettings, &p), S_OK);
    auto* settings = static_cast<IStampSettings*>(p);
    EXPECT_EQ(outer.refs, 2);  // the part's reference belongs to the outer object
    settings->AddRef();
    EXPECT_EQ(outer.refs, 3);
    ASSERT_EQ(settings->QueryInterface(IID_IUnknown, &p), S_OK);
    // COM identity: asked for IUnknown, a part of an aggregate must answer with the outer object,
    // not with the inner one.
    EXPECT_EQ(p, static_cast<void*>(&outer));
    EXPECT_EQ(outer.refs, 4);
    EXPECT_EQ(settings->SetFormat(320, 240, StampClock30), S_OK);
    // Two releases for the query and the AddRef on settings; the release on outer after them pays
    // for the IUnknown pointer, which is the outer object itself.
    settings->Release();
    settings->Release();
    outer.Release();
    EXPECT_EQ(outer.refs, 1);
    // Zero shows that no part kept a reference on the inner object, and this release destroys it.
    EXPECT_EQ(inner->NonDelegatingRelease(), 0u);
}

TEST_F(StampFilterTest, GetPagesNamesThePropertyPage) {
    StampUnderTest stamp;
    ASSERT_EQ(stamp.Create(), S_OK);
    kf::ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(stamp.filter.As(pages), S_OK);
    CAUUID list = {};
    ASSERT_EQ(pages->GetPages(&list), S_OK);
    ASSERT_EQ(list.cElems, 1u);
    ASSERT_NE(list.pElems, nullptr);
    EXPECT_EQ(list.pElems[0], CLSID_StampProperties);
    // The list comes from the task allocator and belongs to the caller, so the test has to free
    // it.
    CoTaskMemFree(list.pElems);
    EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
}

// QueryInterface of a test object with one interface besides IUnknown.
template <class Interface>
HRESULT QueryOne(Interface* self, REFIID riid, void** ppv) {
    // Checked before the pointer is cleared, as a null ppv can't be written to. After that, a
    // refusal leaves *ppv null, and success adds one reference for the caller.
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != __uuidof(Interface)) return E_NOINTERFACE;
    *ppv = self;
    self->AddRef();
    return S_OK;
}

// Makes the task allocator's next request from the test's thread fail: the spy turns it into a
// request for no bytes, which the allocator answers with no block.
class FailingMallocSpy : public IMallocSpy {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne<IMallocSpy>(this, riid, ppv); }
    // The counts are constants because the spy lives on the test's stack and must not be deleted
    // through Release.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T cbRequest) override {
        // The failure counter is also the switch: the first request from the thread passes with
        // failures at 0 and raises it to 1, and later ones go through unchanged. Other threads are
        // left alone, so their allocations neither fail nor use up the one failure.
        if (GetCurrentThreadId() != thread || failures > 0) return cbRequest;
        ++failures;
        return 0;
    }
    void* STDMETHODCALLTYPE PostAlloc(void* pActual) override { return pActual; }
    void* STDMETHODCALLTYPE PreFree(void* pRequest, BOOL) override { return pRequest; }
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    // Reallocations pass through unaltered and don't count as the failure; the block to work on
    // has to be handed back through ppNewRequest.
    SIZE_T STDMETHODCALLTYPE PreRealloc(void* pRequest, SIZE_T cbRequest, void** ppNewRequest, BOOL) override {
        *ppNewRequest = pRequest;
        return cbRequest;
    }
    void* STDMETHODCALLTYPE PostRealloc(void* pActual, BOOL) override { return pActual; }
    void* STDMETHODCALLTYPE PreGetSize(void* pRequest, BOOL) override { return pRequest; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T cbActual, BOOL) override { return cbActual; }
    void* STDMETHODCALLTYPE PreDidAlloc(void* pRequest, BOOL) override { return pRequest; }
    int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int fActual) override { return fActual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}

    // Taken when the spy is constructed, so it must be made on the thread whose allocation is to
    // fail.
    const DWORD thread = GetCurrentThreadId();
    int failures = 0;
};

// Without memory for the list: E_OUTOFMEMORY, no list, and no element count that would
// send a caller reading through a null list.
TEST_F(StampFilterTest, GetPagesWithoutMemory) {
    StampUnderTest stamp;
    ASSERT_EQ(stamp.Create(), S_OK);
    kf::ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(stamp.filter.As(pages), S_OK);
    FailingMallocSpy spy;
    ASSERT_EQ(CoRegisterMallocSpy(&spy), S_OK);
    // Both fields start with wrong values, 7 and a non-null pointer, so the checks below pass only
    // if GetPages resets them itself.
    CAUUID list = {7, reinterpret_cast<GUID*>(&list)};
    // The result is only stored here and checked after the spy is revoked. An ASSERT in between
    // could leave the test early, with a destroyed stack object still registered as the spy.
    const HRESULT hr = pages->GetPages(&list);
    EXPECT_EQ(CoRevokeMallocSpy(), S_OK);
    // Shows that GetPages really asked for memory and was refused; without that, the result would
    // say nothing about the out-of-memory path.
    ASSERT_EQ(spy.failures, 1);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_EQ(list.pElems, nullptr);
    EXPECT_EQ(list.cElems, 0u);
}

// A media type whose format block the test owns, so that it can end at a guard page.
class TypeWithBorrowedFormat {
public:
    // Copies the format bytes from base, not from m_type, whose own block is freed before the
    // guarded one takes its place. Only as many bytes as both blocks have are copied. Callers
    // check Ready() before they use the type.
    TypeWithBorrowedFormat(const CMediaType& base, size_t formatBytes) : m_type(base) {
        m_block = kftest::GuardedBuffer::Create(formatBytes);
        if (!m_block) return;
        std::memcpy(m_block->Data(), base.Format(), std::min<size_t>(formatBytes, base.FormatLength()));
        m_type.ResetFormatBuffer();
        m_type.pbFormat = m_block->Data();
        m_type.cbFormat = static_cast<ULONG>(formatBytes);
    }
    // The CMediaType destructor would hand pbFormat to the task allocator, but the block belongs
    // to m_block. That member is declared last and so destroyed first, which would also leave the
    // pointer dangling.
    ~TypeWithBorrowedFormat() {
        m_type.pbFormat = nullptr;
        m_type.cbFormat = 0;
    }
    TypeWithBorrowedFormat(const TypeWithBorrowedFormat&) = delete;
    TypeWithBorrowedFormat& operator=(const TypeWithBorrowedFormat&) = delete;
    const CMediaType& Type() const { return m_type; }
    bool Ready() const { return m_block != nullptr; }

private:
    CMediaType m_type;
    std::unique_ptr<kftest::GuardedBuffer> m_block;
};

// Does not check the length, so it may be used only on types that still have a full
// VIDEOINFOHEADER.
VIDEOINFOHEADER* Vih(CMediaType& mt) { return reinterpret_cast<VIDEOINFOHEADER*>(mt.Format()); }

CMediaType Rgb24(int32_t width = 720, int32_t height = 480, bool topDown = false) {
    return kftest::MakeRgb24Type(kftest::MakeLayout(width, height, topDown));
}

// One change to a fresh RGB24 type and the result CheckInputType must give for it. CheckTransform
// and the graph test derive their expectations from the same result.
struct TypeCase {
    const char* what;
    std::function<void(CMediaType&)> change;
    HRESULT inputResult;
};

// A wrong format type gives E_INVALIDARG and the other refusals give E_FAIL, so the cases also fix
// which code a caller sees.
const TypeCase kTypeCases[] = {
    {"RGB24 720x480", [](CMediaType&) {}, S_OK},
    {"RGB24 top-down", [](CMediaType& mt) { Vih(mt)->bmiHeader.biHeight = -480; }, S_OK},
    {"RGB24 of any size",
     [](CMediaType& mt) {
         // Values no real picture has: the type check must not judge the size, so even these are
         // accepted.
         Vih(mt)->bmiHeader.biWidth = INT_MIN;
         Vih(mt)->bmiHeader.biHeight = 0;
     },
     S_OK},
    {"RGB32 subtype", [](CMediaType& mt) { mt.SetSubtype(&MEDIASUBTYPE_RGB32); }, E_FAIL},
    {"RGB24 with 32 bits a pixel", [](CMediaType& mt) { Vih(mt)->bmiHeader.biBitCount = 32; }, E_FAIL},
    {"audio major type", [](CMediaType& mt) { mt.SetType(&MEDIATYPE_Audio); }, E_FAIL},
    {"FORMAT_VideoInfo2", [](CMediaType& mt) { mt.SetFormatType(&FORMAT_VideoInfo2); }, E_INVALIDARG},
    {"no format type", [](CMediaType& mt) { mt.SetFormatType(&GUID_NULL); }, E_INVALIDARG},
    {"no format block", [](CMediaType& mt) { mt.ResetFormatBuffer(); }, E_FAIL},
    {"length without a block",
     [](CMediaType& mt) {
         // Resetting clears both pointer and length, then the length alone is put back. A check
         // that looks only at cbFormat would go on to read through a null pointer.
         mt.ResetFormatBuffer();
         mt.cbFormat = sizeof(VIDEOINFOHEADER);
     },
     E_FAIL},
};

TEST_F(StampFilterTest, CheckInputTypeAndCheckTransform) {
    StampUnderTest stamp;
    ASSERT_EQ(stamp.Create(), S_OK);
    for (const TypeCase& c : kTypeCases) {
        CMediaType mt = Rgb24();
        c.change(mt);
        EXPECT_EQ(stamp.object->CheckInputType(&mt), c.inputResult) << c.what;
        const CMediaType same = mt;
        // With equal types on both sides only the input rule can refuse. Every refusal is E_FAIL
        // here, also for FORMAT_VideoInfo2, where CheckInputType says E_INVALIDARG.
        EXPECT_EQ(stamp.object->CheckTransform(&mt, &same), c.inputResult == S_OK ? S_OK : E_FAIL) << c.what;
    }
    // Output types that differ from the input in any compared field.
    const std::function<void(CMediaType&)> outputChanges[] = {
        [](CMediaType& mt) { Vih(mt)->bmiHeader.biWidth = 721; },
        [](CMediaType& mt) { Vih(mt)->bmiHeader.biHeight = -480; },
        [](CMediaType& mt) { mt.SetSubtype(&MEDIASUBTYPE_RGB32); },
        [](CMediaType& mt) { mt.SetFormatType(&FORMAT_VideoInfo2); },
        [](CMediaType& mt) { mt.SetType(&MEDIATYPE_Stream); },
        [](CMediaType& mt) {
            // The format is copied out before SetFormat replaces it. The header stays equal and
            // four zero bytes follow, so only the length tells the two types apart.
            std::vector<BYTE> longer(mt.Format(), mt.Format() + mt.FormatLength());
            longer.resize(longer.size() + 4);
            mt.SetFormat(longer.data(), static_cast<ULONG>(longer.size()));
        },
    };
    const CMediaType in = Rgb24();
    for (const auto& change : outputChanges) {
        // Each change starts from a fresh copy, so every refusal is down to that one change.
        CMediaType out = Rgb24();
        change(out);
        EXPECT_EQ(stamp.object->CheckTransform(&in, &out), E_FAIL);
    }
}

// A format block shorter than a VIDEOINFOHEADER is refused unread: the block ends at a guard
// page before the bit count, so reading it would fault.
TEST_F(StampFilterTest, ShortFormatBlocksAreNeverRead) {
    StampUnderTest stamp;
    ASSERT_EQ(stamp.Create(), S_OK);
    // A VIDEOINFOHEADER has 88 bytes with the bit count at offset 62. Blocks of 1 and 40 bytes end
    // before it, so reading it faults; one of 87 contains it, so there only the E_FAIL shows that
    // the length was checked.
    for (size_t bytes : {size_t{1}, size_t{40}, sizeof(VIDEOINFOHEADER) - 1}) {
        TypeWithBorrowedFormat shortType(Rgb24(), bytes);
        ASSERT_TRUE(shortType.Ready());
        EXPECT_EQ(stamp.object->CheckInputType(&shortType.Type()), E_FAIL) << bytes;
        EXPECT_EQ(stamp.object->CheckTransform(&shortType.Type(), &shortType.Type()), E_FAIL) << bytes;
    }
    // Exactly a VIDEOINFOHEADER, ending at the guard page, is enough.
    TypeWithBorrowedFormat exact(Rgb24(), sizeof(VIDEOINFOHEADER));
    ASSERT_TRUE(exact.Ready());
    EXPECT_EQ(stamp.object->CheckInputType(&exact.Type()), S_OK);
}

// Records what DecideBufferSize asks for and grants what the test says.
class FakeAllocator : public IMemAllocator {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne<IMemAllocator>(this, riid, ppv); }
    // Counts but never deletes, as the tests keep the allocator on the stack; the starting 1
    // stands for that owner.
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
        asked = *request;
        ++calls;
        // A refusal is still recorded and counted, but leaves the caller's actual properties
        // unwritten.
        if (FAILED(result)) return result;
        *actual = *request;
        // The grant is relative to the request: for one buffer of 3600 bytes, extraBuffers of -1
        // grants none and extraBytes of -1 grants 3599.
        actual->cBuffers += extraBuffers;
        actual->cbBuffer += extraBytes;
        return result;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit() override { return E_NOTIMPL; }
    STDMETHODIMP Decommit() override { return E_NOTIMPL; }
    STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }

    ULONG refs = 1;
    int calls = 0;
    ALLOCATOR_PROPERTIES asked = {};
    HRESULT result = S_OK;
    long extraBuffers = 0, extraBytes = 0;
};

TEST_F(StampFilterTest, TransformWithoutASampleIsAPointerError) {
    StampUnderTest stamp;
    ASSERT_EQ(stamp.Create(), S_OK);
    EXPECT_EQ(stamp.object->Transform(nullptr), E_POINTER);
}

TEST_F(StampFilterTest, UnconnectedInputAnswersUnexpected) {
    StampUnderTest stamp;
    ASSERT_EQ(stamp.Create(), S_OK);
    // Negative positions are included because a connected filter answers them with E_INVALIDARG;
    // here the missing connection must win.
    for (int position : {-1, 0, 1, INT_MAX}) {
        CMediaType mt;
        EXPECT_EQ(stamp.object->GetMediaType(position, &mt), E_UNEXPECTED) << position;
    }
    FakeAllocator allocator;
    ALLOCATOR_PROPERTIES props = {4, 100, 1, 0};
    EXPECT_EQ(stamp.object->DecideBufferSize(&allocator, &props), E_UNEXPECTED);
    // The connection is checked before the allocator is touched.
    EXPECT_EQ(allocator.calls, 0);
}

// The stamp filter with only its input connected to a test source.
struct ConnectedInput {
    // Members are destroyed in reverse order, so the graph goes first, while the pointers to both
    // filters are still held.
    StampUnderTest stamp;
    kf::ComPtr<kftest::CTestSource> source;
    kftest::TestGraph graph;

    testing::AssertionResult Connect(const kftest::SourceConfig& cfg) {
        if (stamp.Create() != S_OK || kftest::CTestSource::Create(cfg, source) != S_OK)
            return testing::AssertionFailure() << "cannot make the filters";
        if (graph.Add(source.Get(), L"source") != S_OK || graph.Add(stamp.filter.Get(), L"stamp") != S_OK)
            return testing::AssertionFailure() << "cannot add the filters";
        const HRESULT hr = graph.Connect(source.Get(), stamp.filter.Get());
        // Success codes other than S_OK also count as failure, so the tests run only on a plain
        // connection.
        if (hr != S_OK) return testing::AssertionFailure() << "connect: 0x" << std::hex << hr;
        return testing::AssertionSuccess();
    }
};

TEST_F(StampFilterTest, GetMediaTypeOffersTheInputType) {
    ConnectedInput c;
    kftest::SourceConfig cfg;
    // Unlike the 720x480 default, and top-down as well, so the right answer can only come from the
    // connected type.
    cfg.width = 96;
    cfg.height = 64;
    cfg.topDown = true;
    ASSERT_TRUE(c.Connect(cfg));
    CMediaType offered;
    ASSERT_EQ(c.stamp.object->GetMediaType(0, &offered), S_OK);
    EXPECT_TRUE(offered == kftest::MakeRgb24Type(c.source->Layout()));
    CMediaType none;
    // A success code that ends the enumeration: the input type is the only one offered. A negative
    // position is an error instead.
    EXPECT_EQ(c.stamp.object->GetMediaType(1, &none), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(c.stamp.object->GetMediaType(-1, &none), E_INVALIDARG);
}

// One buffer of the type's sample size; a type of variable-size samples gets one picture of its
// format: biSizeImage, or the padded rows times the height when that is 0.
TEST_F(StampFilterTest, DecideBufferSizeAsksForOneBufferOfTheSampleSize) {
    // 40 pixels of 3 bytes make rows of 120 bytes, already a multiple of 4, so 30 rows take 3600
    // bytes. The top-down case expects the same, though its height is stored as -30.
    constexpr long kFixed = 120 * 30;
    struct Case {
        const char* what;
        bool fixedSize;
        DWORD sizeImage;  // biSizeImage of a variable-size type
        bool topDown;
        HRESULT allocatorResult;
        long extraBuffers, extraBytes;
        HRESULT expected;
        // The buffer size the filter must request, whatever the allocator then grants.
        long asked;
    } cases[] = {
        {"granted as asked", true, 0, false, S_OK, 0, 0, S_OK, kFixed},
        {"granted more", true, 0, false, S_OK, 2, 64, S_OK, kFixed},
        {"granted no buffer", true, 0, false, S_OK, -1, 0, E_FAIL, kFixed},
        {"granted a smaller buffer", true, 0, false, S_OK, 0, -1, E_FAIL, kFixed},
        {"allocator refuses", true, 0, false, VFW_E_ALREADY_COMMITTED, 0, 0, VFW_E_ALREADY_COMMITTED, kFixed},
        {"variable-size samples, the format's image size", false, 5000, false, S_OK, 0, 0, S_OK, 5000},
        {"variable-size samples, no image size", false, 0, false, S_OK, 0, 0, S_OK, kFixed},
        {"variable-size top-down samples, no image size", false, 0, true, S_OK, 0, 0, S_OK, kFixed},
        {"variable-size, granted a smaller buffer", false, 0, false, S_OK, 0, -1, E_FAIL, kFixed},
    };
    for (const Case& k : cases) {
        ConnectedInput c;
        kftest::SourceConfig cfg;
        cfg.width = 40;
        cfg.height = 30;
        cfg.topDown = k.topDown;
        if (!k.fixedSize) {
            CMediaType variable = kftest::MakeRgb24Type(kftest::MakeLayout(40, 30, k.topDown));
            // A sample size of 0 marks the type as having variable-size samples, so the buffer
            // size has to come from the format block.
            variable.SetSampleSize(0);
            reinterpret_cast<VIDEOINFOHEADER*>(variable.Format())->bmiHeader.biSizeImage = k.sizeImage;
            cfg.offeredType = variable;
        }
        ASSERT_TRUE(c.Connect(cfg)) << k.what;
        FakeAllocator allocator;
        allocator.result = k.allocatorResult;
        allocator.extraBuffers = k.extraBuffers;
        allocator.extraBytes = k.extraBytes;
        // Buffer count, size, alignment and prefix, in that order. The filter must replace 5 and 7
        // with its own values and pass 16 and 8 on unchanged.
        ALLOCATOR_PROPERTIES props = {5, 7, 16, 8};
        EXPECT_EQ(c.stamp.object->DecideBufferSize(&allocator, &props), k.expected) << k.what;
        // One request even when the allocator refuses or grants too little: the filter reports
        // failure and does not retry.
        ASSERT_EQ(allocator.calls, 1) << k.what;
        EXPECT_EQ(allocator.asked.cBuffers, 1) << k.what;
        EXPECT_EQ(allocator.asked.cbBuffer, k.asked) << k.what;
        EXPECT_EQ(allocator.asked.cbAlign, 16) << k.what;
        EXPECT_EQ(allocator.asked.cbPrefix, 8) << k.what;
    }
}

// Refused types never get as far as a connection in a real graph.
TEST_F(StampFilterTest, GraphRefusesOtherTypes) {
    for (const TypeCase& c : kTypeCases) {
        if (c.inputResult == S_OK) continue;
        CMediaType mt = Rgb24(32, 16);
        c.change(mt);
        ConnectedInput g;
        kftest::SourceConfig cfg;
        // The source offers the changed type in place of its own, so the refusal is tested through
        // pin connection and not by a direct call.
        cfg.offeredType = mt;
        EXPECT_FALSE(g.Connect(cfg)) << c.what;
    }
}

}  // namespace
