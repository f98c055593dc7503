// Framework tests that need no graph: CMediaType ownership, the filter's interfaces, pins
// and ids, enumerators, setup without data, state changes of an unconnected filter, and
// connections made by hand between two in-place filters.
#include <gtest/gtest.h>
#include "counting_unknown.h"
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>
#include "com_ptr.h"
#include "critsec.h"
#include "inplace_test_filter.h"
#include "media_type.h"

namespace {


// A reference clock that only counts; the filter never reads the time in these tests.
struct CountingClock : IReferenceClock {
    // The count starts at 1 for the test's own reference, so a value of 2 means that one other
    // holder exists.
    LONG refs = 1;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IReferenceClock) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Release only counts and never deletes, so the clock can live on the test's stack and its
    // count can still be read after the filter has gone.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP GetTime(REFERENCE_TIME* t) override {
        *t = 0;
        return S_OK;
    }
    STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
    STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
};

// Builds a complete RGB24 type with a VIDEOINFOHEADER block. The tests use it as the valid
// starting point, which they then copy, spoil or compare.
CMediaType Rgb24(LONG width, LONG height) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB24);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 24;
    // Rows are rounded up to a multiple of four bytes: at width 3, (72 + 31) / 32 = 3 and 3 * 4 =
    // 12 bytes, not 9. For 16 x 8 that gives 48 bytes a row and 384 in all. A negative height
    // means top-down rows, so its sign is dropped for the size.
    vih->bmiHeader.biSizeImage = ((width * 24 + 31) / 32) * 4 * (height < 0 ? -height : height);
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    return mt;
}

class ComScope : public ::testing::Environment {
public:
    // gtest calls this before the first test and TearDown after the last, so COM is initialised
    // once on the main thread rather than in each test.
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests start. gtest takes ownership of the environment and deletes it.
const auto* const g_com = ::testing::AddGlobalTestEnvironment(new ComScope);

kf::ComPtr<kftest::CTestInPlace> NewFilter(bool modifiesData = true) {
    return kf::ComPtr<kftest::CTestInPlace>(new kftest::CTestInPlace(modifiesData));
}

// Looks a pin up by its id ("In" or "Out"), not by its display name. The result code is dropped,
// so an unknown id shows only as an empty pointer. The reference that FindPin hands out belongs to
// the returned ComPtr.
kf::ComPtr<IPin> Pin(kftest::CTestInPlace* filter, const wchar_t* id) {
    kf::ComPtr<IPin> pin;
    filter->FindPin(id, pin.Put());
    return pin;
}

}  // namespace

// ------------------------------------------------------------------------------ CMediaType

// A lock scope comes only from the lock and holds it until it ends: `CAutoLock{&cs};`, which
// would unlock at once, cannot be written.
TEST(LockScope, ComesOnlyFromTheLockAndHoldsItUntilItEnds) {
    // Checked at compile time: the build stops if a CAutoLock can be constructed directly from a
    // lock pointer.
    static_assert(!std::is_constructible_v<CAutoLock, CCritSec*>, "a scope made by hand may go unnamed");
    CCritSec cs;
    {
        // The result must have a name. An unnamed temporary would end at the semicolon, and the
        // next check would find the lock free.
        const auto lock = cs.Hold();
        EXPECT_TRUE(cs.IsHeldByThisThread());
    }
    EXPECT_FALSE(cs.IsHeldByThisThread());
}

// The reference count is followed through copy, assignment, scope end and explicit free. `unk` is
// declared first so that it outlives each media type that points to it.
TEST(MediaType, CopiesOwnTheirFormatBlockAndReference) {
    kftest::CountingUnknown unk;
    CMediaType original = Rgb24(16, 8);
    original.pUnk = &unk;
    unk.AddRef();  // original's own reference
    {
        CMediaType copy(original);
        // The blocks must be different memory with equal bytes. With a shared block, both
        // destructors would free the same pointer.
        EXPECT_NE(copy.Format(), original.Format());
        EXPECT_EQ(copy.FormatLength(), original.FormatLength());
        EXPECT_EQ(std::memcmp(copy.Format(), original.Format(), copy.FormatLength()), 0);
        EXPECT_TRUE(copy == original);
        // Three references: the one `unk` starts with, the original's and the copy's.
        EXPECT_EQ(unk.refs, 3);
        CMediaType assigned;
        assigned = copy;
        assigned = assigned;  // self-assignment keeps the block
        EXPECT_TRUE(assigned == original);
        // `assigned` adds the fourth reference. The self-assignment before it must neither add nor
        // lose one.
        EXPECT_EQ(unk.refs, 4);
        // Changing the copy leaves the original as it was.
        reinterpret_cast<VIDEOINFOHEADER*>(copy.Format())->bmiHeader.biWidth = 99;
        EXPECT_FALSE(copy == original);
    }
    // `copy` and `assigned` have ended and given back one reference each, so 4 drops to 2.
    EXPECT_EQ(unk.refs, 2);
    // Freeing also clears the pointers and the length, as the checks below show, so the destructor
    // of `original` later finds nothing to free a second time.
    FreeMediaType(original);
    EXPECT_EQ(unk.refs, 1);
    EXPECT_EQ(original.Format(), nullptr);
    EXPECT_EQ(original.FormatLength(), 0u);
    EXPECT_EQ(original.pUnk, nullptr);
}

TEST(MediaType, EqualityComparesTypesAndFormatBytes) {
    const CMediaType base = Rgb24(16, 8);
    // Each case changes one part of a fresh copy of `base`, so a failure points at the one part
    // that the comparison missed.
    struct Case {
        const char* what;
        void (*change)(CMediaType&);
    };
    const Case cases[] = {
        {"major type", [](CMediaType& m) { m.SetType(&MEDIATYPE_Audio); }},
        {"subtype", [](CMediaType& m) { m.SetSubtype(&MEDIASUBTYPE_RGB32); }},
        {"format type", [](CMediaType& m) { m.SetFormatType(&FORMAT_VideoInfo2); }},
        {"format length",
         [](CMediaType& m) {
             std::vector<BYTE> longer(m.Format(), m.Format() + m.FormatLength());
             // The extra byte leaves the original bytes as they were, so only the length differs.
             // A comparison that looked at the common bytes alone would miss it.
             longer.push_back(0);
             // A fatal gtest assertion needs a function returning void, and here it leaves only
             // the lambda. The test itself goes on to the comparison.
             ASSERT_TRUE(m.SetFormat(longer.data(), static_cast<ULONG>(longer.size())));
         }},
        {"format bytes",
         [](CMediaType& m) { reinterpret_cast<VIDEOINFOHEADER*>(m.Format())->bmiHeader.biHeight = -8; }},
        {"no format", [](CMediaType& m) { m.ResetFormatBuffer(); }},
    };
    for (const Case& c : cases) {
        CMediaType changed = base;
        c.change(changed);
        EXPECT_FALSE(changed == base) << c.what;
        EXPECT_TRUE(changed != base) << c.what;
    }
    // Sample size and temporal compression are not part of the identity.
    CMediaType sized = base;
    // The real value is 384 for 16 x 8, so 1 is a true change that equality has to ignore.
    sized.SetSampleSize(1);
    sized.SetTemporalCompression(TRUE);
    EXPECT_TRUE(sized == base);
}

TEST(MediaType, HelpersForTypesHandedAcrossCom) {
    kftest::CountingUnknown unk;
    CMediaType mt = Rgb24(4, 4);
    mt.pUnk = &unk;
    unk.AddRef();
    // CreateMediaType allocates the structure as well as the format block and takes its own
    // reference: `unk` itself, `mt` and `created` make 3. DeleteMediaType undoes all of it.
    AM_MEDIA_TYPE* created = CreateMediaType(&mt);
    ASSERT_NE(created, nullptr);
    EXPECT_NE(created->pbFormat, mt.pbFormat);
    EXPECT_EQ(unk.refs, 3);
    DeleteMediaType(created);
    EXPECT_EQ(unk.refs, 2);
    DeleteMediaType(nullptr);
    EXPECT_EQ(CreateMediaType(nullptr), nullptr);

    // Left uninitialised on purpose: CopyMediaType has to treat its target as pure output, since
    // freeing the old contents would act on garbage. It is freed only after a copy has succeeded.
    AM_MEDIA_TYPE plain;
    EXPECT_EQ(CopyMediaType(&plain, nullptr), E_POINTER);
    EXPECT_EQ(CopyMediaType(nullptr, &mt), E_POINTER);
    ASSERT_EQ(CopyMediaType(&plain, &mt), S_OK);
    EXPECT_EQ(unk.refs, 3);
    FreeMediaType(plain);
    FreeMediaType(plain);  // a second free finds nothing to free
    EXPECT_EQ(unk.refs, 2);
    FreeMediaType(mt);
    EXPECT_EQ(unk.refs, 1);
}

TEST(MediaType, SetFormatFromItsOwnBlock) {
    CMediaType mt = Rgb24(8, 2);
    const std::vector<BYTE> before(mt.Format(), mt.Format() + mt.FormatLength());
    // The source is the very block that SetFormat replaces. Freeing the old block before copying
    // would read released memory, so the bytes are compared with the separate copy in `before`.
    ASSERT_TRUE(mt.SetFormat(mt.Format(), mt.FormatLength()));
    ASSERT_EQ(mt.FormatLength(), before.size());
    EXPECT_EQ(std::memcmp(mt.Format(), before.data(), before.size()), 0);
    // The same hazard through Set, where source and target are one object.
    EXPECT_EQ(mt.Set(mt), S_OK);
    EXPECT_EQ(std::memcmp(mt.Format(), before.data(), before.size()), 0);
}

TEST(MediaType, PartialMatch) {
    const CMediaType full = Rgb24(8, 2);
    CMediaType partial;
    // A partial type with nothing set matches everything. Each field set below narrows the match.
    EXPECT_TRUE(full.MatchesPartial(partial));
    partial.SetType(&MEDIATYPE_Video);
    EXPECT_TRUE(full.MatchesPartial(partial));
    partial.SetSubtype(&MEDIASUBTYPE_RGB555);
    EXPECT_FALSE(full.MatchesPartial(partial));
    partial.SetSubtype(&MEDIASUBTYPE_RGB24);
    partial.SetFormatType(&FORMAT_VideoInfo);
    // Type and subtype agree here, but `partial` names a format type without having a format
    // block, so its empty block does not equal the one in `full`.
    EXPECT_FALSE(full.MatchesPartial(partial));  // a format type asks for the same block
    EXPECT_TRUE(full.MatchesPartial(full));
}

// ------------------------------------------------------------------------ filter and pins

TEST(BaseFilter, InterfacesOfFilterAndPins) {
    // The count is taken before the inner block and compared after it, when the smart pointers
    // inside have let go. A reference leaked by any step shows up as a higher count.
    const LONG before = kf::LiveObjectCount();
    {
        auto filter = NewFilter();
        struct Case {
            const char* name;
            REFIID iid;
            bool filter, input, output;
        };
        // The flags say which of the three objects must answer: filter, input pin, output pin. The
        // last two rows are refused by all of them, which checks the failure path as well.
        const Case cases[] = {
            {"IUnknown", IID_IUnknown, true, true, true},
            {"IBaseFilter", IID_IBaseFilter, true, false, false},
            {"IMediaFilter", IID_IMediaFilter, true, false, false},
            {"IPersist", IID_IPersist, true, false, false},
            {"IAMovieSetup", IID_IAMovieSetup, true, false, false},
            {"IPin", IID_IPin, false, true, true},
            {"IQualityControl", IID_IQualityControl, false, true, true},
            {"IMemInputPin", IID_IMemInputPin, false, true, false},
            {"IMediaSeeking", IID_IMediaSeeking, false, false, true},
            {"IMediaPosition", IID_IMediaPosition, false, false, true},
            {"IAMFilterMiscFlags", IID_IAMFilterMiscFlags, false, false, false},
            {"IBasicVideo", IID_IBasicVideo, false, false, false},
        };
        kf::ComPtr<IPin> in = Pin(filter.Get(), L"In"), out = Pin(filter.Get(), L"Out");
        ASSERT_TRUE(in && out);
        IUnknown* objects[] = {static_cast<IBaseFilter*>(filter.Get()), in.Get(), out.Get()};
        for (const Case& c : cases) {
            const bool expected[] = {c.filter, c.input, c.output};
            for (int o = 0; o < 3; ++o) {
                // A non-null start value proves that a refused QueryInterface writes null itself
                // rather than leaving the variable alone.
                void* p = reinterpret_cast<void*>(1);
                const HRESULT hr = objects[o]->QueryInterface(c.iid, &p);
                EXPECT_EQ(SUCCEEDED(hr), expected[o]) << c.name << " on object " << o;
                // A successful query hands out a reference. Without this Release the live-object
                // count at the end would not return to its start.
                if (SUCCEEDED(hr)) static_cast<IUnknown*>(p)->Release();
                else EXPECT_EQ(p, nullptr) << c.name;
            }
        }
        // Seeking on the output pin is the pin's: its IUnknown is the pin's.
        kf::ComPtr<IMediaSeeking> seeking;
        ASSERT_EQ(out->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()), S_OK);
        kf::ComPtr<IUnknown> a, b;
        seeking->QueryInterface(IID_IUnknown, a.PutVoid());
        out->QueryInterface(IID_IUnknown, b.PutVoid());
        EXPECT_EQ(a.Get(), b.Get());
        LONGLONG duration = 0;
        // The interface can be had before the pin is connected, but calls that need a stream fail.
        EXPECT_EQ(seeking->GetDuration(&duration), VFW_E_NOT_CONNECTED);
    }
    EXPECT_EQ(kf::LiveObjectCount(), before);
}

TEST(BaseFilter, PinReferencesKeepTheFilterAlive) {
    const LONG before = kf::LiveObjectCount();
    IPin* in = nullptr;
    {
        auto filter = NewFilter();
        // A raw pointer is used so that the moment of the last Release is in the test's hands. The
        // filter's own ComPtr ends with this block, leaving `in` as the sole outside reference.
        ASSERT_EQ(filter->FindPin(L"In", &in), S_OK);
    }
    ASSERT_GT(kf::LiveObjectCount(), before);  // the pin's reference holds filter and pins
    PIN_INFO info{};
    ASSERT_EQ(in->QueryPinInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"Input");
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    // QueryPinInfo returns the filter with a reference added, so it must be given back too, or the
    // filter would outlive the Release of the pin below.
    info.pFilter->Release();
    in->Release();
    EXPECT_EQ(kf::LiveObjectCount(), before);
}

TEST(BaseFilter, FindPinByIdOnly) {
    auto filter = NewFilter();
    struct Case {
        const wchar_t* id;
        HRESULT hr;
        const wchar_t* name;
        PIN_DIRECTION dir;
    };
    // Ids match exactly. Display names, another letter case, an empty string and a trailing space
    // are all refused.
    const Case cases[] = {
        {L"In", S_OK, L"Input", PINDIR_INPUT},
        {L"Out", S_OK, L"Output", PINDIR_OUTPUT},
        {L"Input", VFW_E_NOT_FOUND, nullptr, PINDIR_INPUT},
        {L"Output", VFW_E_NOT_FOUND, nullptr, PINDIR_INPUT},
        {L"in", VFW_E_NOT_FOUND, nullptr, PINDIR_INPUT},
        {L"", VFW_E_NOT_FOUND, nullptr, PINDIR_INPUT},
        {L"In ", VFW_E_NOT_FOUND, nullptr, PINDIR_INPUT},
    };
    for (const Case& c : cases) {
        // Starts non-null so that the check below shows FindPin clearing the pointer on failure.
        IPin* pin = reinterpret_cast<IPin*>(1);
        EXPECT_EQ(filter->FindPin(c.id, &pin), c.hr);
        if (c.hr != S_OK) {
            EXPECT_EQ(pin, nullptr);
            continue;
        }
        kf::ComPtr<IPin> owned;
        // Attach takes over the reference FindPin gave without adding another.
        owned.Attach(pin);
        PIN_INFO info{};
        ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
        EXPECT_STREQ(info.achName, c.name);
        EXPECT_EQ(info.dir, c.dir);
        EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(filter.Get()));
        info.pFilter->Release();
        LPWSTR id = nullptr;
        ASSERT_EQ(pin->QueryId(&id), S_OK);
        EXPECT_STREQ(id, c.id);
        // QueryId allocates the string with the COM task allocator, and the caller has to free it.
        CoTaskMemFree(id);
    }
    EXPECT_EQ(filter->FindPin(nullptr, nullptr), E_POINTER);
}

TEST(BaseFilter, PinEnumeration) {
    const LONG before = kf::LiveObjectCount();
    {
        auto filter = NewFilter();
        kf::ComPtr<IEnumPins> pins;
        ASSERT_EQ(filter->EnumPins(pins.Put()), S_OK);
        IPin* got[3] = {};
        ULONG fetched = 0;
        // Three are asked for and two exist, so the call reports S_FALSE but still delivers both
        // pins. `fetched` tells how many entries of `got` are valid and must be released.
        EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
        ASSERT_EQ(fetched, 2u);
        PIN_DIRECTION dir;
        got[0]->QueryDirection(&dir);
        EXPECT_EQ(dir, PINDIR_INPUT);
        got[1]->QueryDirection(&dir);
        EXPECT_EQ(dir, PINDIR_OUTPUT);
        got[0]->Release();
        got[1]->Release();
        // The enumerator is at its end. A null count pointer is allowed because only one pin is
        // asked for.
        EXPECT_EQ(pins->Next(1, got, nullptr), S_FALSE);
        EXPECT_EQ(pins->Next(2, got, nullptr), E_INVALIDARG);  // count > 1 needs pcFetched
        EXPECT_EQ(pins->Reset(), S_OK);
        // After Reset the position is 0, and skipping one puts it at 1, in front of the output
        // pin. The clone copies that position.
        EXPECT_EQ(pins->Skip(1), S_OK);
        kf::ComPtr<IEnumPins> clone;
        ASSERT_EQ(pins->Clone(clone.Put()), S_OK);
        ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);  // the clone starts where we were
        got[0]->QueryDirection(&dir);
        EXPECT_EQ(dir, PINDIR_OUTPUT);
        got[0]->Release();
        // The clone's Next did not move `pins`, which is still at 1. Skipping two from there would
        // pass the end of two pins, hence S_FALSE.
        EXPECT_EQ(pins->Skip(2), S_FALSE);
        // A change of the pin set makes open enumerations stale until Reset.
        filter->IncrementPinVersion();
        // The clone had already handed out its last pin, so without the version check this would
        // be S_FALSE. Being out of sync is reported first.
        EXPECT_EQ(clone->Next(1, got, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
        EXPECT_EQ(clone->Reset(), S_OK);
        EXPECT_EQ(clone->Next(1, got, nullptr), S_OK);
        got[0]->Release();
    }
    EXPECT_EQ(kf::LiveObjectCount(), before);
}

TEST(BaseFilter, TypeEnumerationNeedsTheOtherSide) {
    auto filter = NewFilter();
    for (const wchar_t* id : {L"In", L"Out"}) {
        IEnumMediaTypes* types = reinterpret_cast<IEnumMediaTypes*>(1);
        // An unconnected in-place filter has no types of its own to offer on either pin. The
        // enumerator pointer must come back null, not with its start value.
        EXPECT_EQ(Pin(filter.Get(), id)->EnumMediaTypes(&types), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(types, nullptr);
    }
}

TEST(BaseFilter, SetupWithoutDataGivesFalse) {
    auto filter = NewFilter();
    kf::ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(filter->QueryInterface(IID_IAMovieSetup, setup.PutVoid()), S_OK);
    // S_FALSE is a success code: having nothing to register is no error. CRegisteringFilter below
    // supplies setup data and gets S_OK instead.
    EXPECT_EQ(setup->Register(), S_FALSE);
    EXPECT_EQ(setup->Unregister(), S_FALSE);
    CLSID clsid{};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, kftest::CLSID_TestInPlace));
}

TEST(BaseFilter, StateChangesWithoutConnections) {
    auto filter = NewFilter();
    FILTER_STATE state;
    struct Step {
        HRESULT (*call)(IBaseFilter*);
        FILTER_STATE expected;
    };
    // The order matters, since each step starts from the state the one before it left. The last
    // row stops a filter that is already stopped, which must succeed without effect.
    const Step steps[] = {
        {[](IBaseFilter* f) { return f->Pause(); }, State_Paused},
        {[](IBaseFilter* f) { return f->Run(0); }, State_Running},
        {[](IBaseFilter* f) { return f->Pause(); }, State_Paused},
        {[](IBaseFilter* f) { return f->Stop(); }, State_Stopped},
        {[](IBaseFilter* f) { return f->Run(0); }, State_Running},  // pauses on the way
        {[](IBaseFilter* f) { return f->Stop(); }, State_Stopped},
        {[](IBaseFilter* f) { return f->Stop(); }, State_Stopped},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.call(filter.Get()), S_OK);
        // With a timeout of 0, S_OK means that the change was complete when the call returned, not
        // still under way.
        ASSERT_EQ(filter->GetState(0, &state), S_OK);
        EXPECT_EQ(state, s.expected);
    }
    EXPECT_EQ(filter->GetState(0, nullptr), E_POINTER);
    // Without both pins connected there is no stream to start.
    EXPECT_EQ(filter->startCalls.load(), 0);
}

TEST(BaseFilter, ClockAndGraphMembership) {
    // Declared outside the block so that it outlives the filter and its count can be checked after
    // the filter's destructor has run.
    CountingClock clock;
    {
        auto filter = NewFilter();
        EXPECT_EQ(filter->SetSyncSource(&clock), S_OK);
        // The test's own reference plus the one the filter keeps.
        EXPECT_EQ(clock.refs, 2);
        IReferenceClock* got = nullptr;
        EXPECT_EQ(filter->GetSyncSource(&got), S_OK);
        EXPECT_EQ(got, &clock);
        // GetSyncSource adds a reference for the caller. If it were kept, the final count would be
        // 2 instead of 1.
        got->Release();
        FILTER_INFO info{};
        // A null graph means leaving the graph, so the name passed with it is not stored and
        // QueryFilterInfo gives an empty one.
        EXPECT_EQ(filter->JoinFilterGraph(nullptr, L"ignored"), S_OK);
        ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
        EXPECT_EQ(info.pGraph, nullptr);
        EXPECT_STREQ(info.achName, L"");
        // Outside a graph there is no one to tell.
        EXPECT_EQ(filter->NotifyEvent(EC_QUALITY_CHANGE, 0, 0), E_NOTIMPL);
    }
    EXPECT_EQ(clock.refs, 1);  // the destructor gave the clock back
}

// ----------------------------------------------------------- connections made by hand

TEST(Connection, DirectionsAndStateAreChecked) {
    const LONG before = kf::LiveObjectCount();
    {
        auto a = NewFilter(), b = NewFilter();
        kf::ComPtr<IPin> aOut = Pin(a.Get(), L"Out"), bIn = Pin(b.Get(), L"In"), bOut = Pin(b.Get(), L"Out");
        const CMediaType mt = Rgb24(8, 4);
        // Two output pins can never be joined. This comes before the valid connection, while both
        // pins are still free, so the direction alone is the reason for the refusal.
        EXPECT_EQ(aOut->Connect(bOut.Get(), &mt), VFW_E_INVALID_DIRECTION);
        EXPECT_EQ(aOut->Connect(nullptr, &mt), E_POINTER);
        // A complete type connects even with nothing upstream; the peer sees it.
        ASSERT_EQ(aOut->Connect(bIn.Get(), &mt), S_OK);
        kf::ComPtr<IPin> peer;
        ASSERT_EQ(bIn->ConnectedTo(peer.Put()), S_OK);
        EXPECT_EQ(peer.Get(), aOut.Get());
        AM_MEDIA_TYPE got;
        ASSERT_EQ(bIn->ConnectionMediaType(&got), S_OK);
        // `got` owns a format block that the caller must free. The temporary CMediaType makes its
        // own copy and frees only that, so FreeMediaType is still needed below.
        EXPECT_TRUE(CMediaType(got) == mt);
        FreeMediaType(got);
        EXPECT_EQ(aOut->Connect(bIn.Get(), &mt), VFW_E_ALREADY_CONNECTED);
        // Not while running.
        ASSERT_EQ(a->Pause(), S_OK);
        // Only `a` was paused; the state of the pin's own filter is enough to refuse the
        // disconnect.
        EXPECT_EQ(aOut->Disconnect(), VFW_E_NOT_STOPPED);
        ASSERT_EQ(a->Stop(), S_OK);
        EXPECT_EQ(aOut->Disconnect(), S_OK);
        // Disconnect acts on one end only. With no graph to do it, the test has to release both
        // ends, and a second call on a free pin gives S_FALSE.
        EXPECT_EQ(bIn->Disconnect(), S_OK);
        EXPECT_EQ(bIn->Disconnect(), S_FALSE);
        // `peer` goes in holding the pin from the earlier call, so finding it null shows that no
        // old pointer survives the failure.
        EXPECT_EQ(bIn->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(peer.Get(), nullptr);
    }
    EXPECT_EQ(kf::LiveObjectCount(), before);
}

TEST(Connection, RefusedTypesLeaveBothPinsFree) {
    auto a = NewFilter(), b = NewFilter();
    kf::ComPtr<IPin> aOut = Pin(a.Get(), L"Out"), bIn = Pin(b.Get(), L"In");
    for (const kftest::TypeSpoiler& c : kftest::RefusedTypes()) {
        CMediaType mt = Rgb24(8, 4);
        c.spoil(mt);
        // Only failure is required here, whichever code the connecting side reports. The next call
        // goes to the receiving pin directly, so its own check is tested without the connecting
        // side's.
        EXPECT_TRUE(FAILED(aOut->Connect(bIn.Get(), &mt))) << c.what;
        EXPECT_EQ(bIn->ReceiveConnection(aOut.Get(), &mt), VFW_E_TYPE_NOT_ACCEPTED) << c.what;
        // S_FALSE counts as success for SUCCEEDED, so a caller of QueryAccept has to compare with
        // S_OK to learn whether the type is accepted.
        EXPECT_EQ(bIn->QueryAccept(&mt), S_FALSE) << c.what;
        kf::ComPtr<IPin> peer;
        EXPECT_EQ(aOut->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED) << c.what;
        EXPECT_EQ(bIn->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED) << c.what;
    }
    // After all the refusals the same two pins must still connect, which shows that no failed
    // attempt left either of them half connected.
    const CMediaType good = Rgb24(8, 4);
    EXPECT_EQ(bIn->QueryAccept(&good), S_OK);
    EXPECT_EQ(aOut->Connect(bIn.Get(), &good), S_OK);
    EXPECT_EQ(aOut->Disconnect(), S_OK);
    EXPECT_EQ(bIn->Disconnect(), S_OK);
}

TEST(Connection, TypeMustMatchWhatTheOtherSideCarries) {
    // a.Out -> b.In first; then b.Out may only carry the same type.
    auto a = NewFilter(), b = NewFilter(), c = NewFilter();
    kf::ComPtr<IPin> aOut = Pin(a.Get(), L"Out"), bIn = Pin(b.Get(), L"In"), bOut = Pin(b.Get(), L"Out"),
                     cIn = Pin(c.Get(), L"In");
    // Both are well-formed RGB24 types and differ only in width and the sizes that follow from it
    // (96 and 192 bytes), so `other` is refused for not matching the input side, not for being
    // invalid.
    const CMediaType carried = Rgb24(8, 4), other = Rgb24(16, 4);
    ASSERT_EQ(aOut->Connect(bIn.Get(), &carried), S_OK);
    kf::ComPtr<IPin> bOutPin = Pin(b.Get(), L"Out");
    EXPECT_EQ(bOutPin->QueryAccept(&other), S_FALSE);
    EXPECT_EQ(bOutPin->QueryAccept(&carried), S_OK);
    EXPECT_TRUE(FAILED(bOut->Connect(cIn.Get(), &other)));
    EXPECT_EQ(bOut->Connect(cIn.Get(), &carried), S_OK);
    // Each of the two connections has two ends, and each end is released separately.
    for (IPin* p : {aOut.Get(), bIn.Get(), bOut.Get(), cIn.Get()}) EXPECT_EQ(p->Disconnect(), S_OK);
}

// ------------------------------------------------------------------ setup with data

namespace {
const REGPINTYPES kVideoRgb24 = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};
// The third field marks the direction: FALSE for the input pin, TRUE for the output pin. Both
// point to the single RGB24 entry above.
const REGFILTERPINS kSetupPins[] = {
    {nullptr, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kVideoRgb24},
    {nullptr, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kVideoRgb24},
};
// MERIT_DO_NOT_USE keeps the graph builder from picking this filter by itself while the test has
// it registered. The pin count of 2 has to stay equal to the number of entries in kSetupPins.
const AMOVIESETUP_FILTER kSetup = {&kftest::CLSID_TestInPlace, L"Framework test in-place filter", MERIT_DO_NOT_USE, 2,
                                   kSetupPins};

class CRegisteringFilter : public kftest::CTestInPlace {
public:
    // The returned structure and all it points to have static lifetime, so the caller may use it
    // without copying or freeing.
    const AMOVIESETUP_FILTER* GetSetupData() override { return &kSetup; }
};

// Where the filter mapper keeps a filter of the legacy DirectShow category.
bool IsRegisteredWithMapper() {
    // A GUID in text form takes 38 characters with its braces, plus the terminating null, so 40 is
    // enough.
    wchar_t clsid[40] = {};
    StringFromGUID2(kftest::CLSID_TestInPlace, clsid, 40);
    std::wstring path = L"CLSID\\{083863F1-70DE-11d0-BD40-00A0C911CE86}\\Instance\\";
    path += clsid;
    HKEY key = nullptr;
    // Any failure to open the key, including missing access rights, counts as not registered.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}
}  // namespace

TEST(BaseFilter, SetupRegistersWithTheFilterMapperAndPutsItBack) {
    kf::ComPtr<CRegisteringFilter> filter(new CRegisteringFilter);
    // Stops before changing anything if the filter is already registered. Otherwise the Unregister
    // below would remove an entry that this test did not make.
    ASSERT_FALSE(IsRegisteredWithMapper());
    ASSERT_EQ(filter->Register(), S_OK);
    EXPECT_TRUE(IsRegisteredWithMapper());
    // A non-fatal check, so the registry is still examined afterwards even if Unregister reports
    // an error.
    EXPECT_EQ(filter->Unregister(), S_OK);
    EXPECT_FALSE(IsRegisteredWithMapper());
}
