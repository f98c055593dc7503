// The class factory and the class object lookup over a factory table, in process: which
// interfaces and classes are served, how a creation function's object and result are handled
// (aggregation, failures, objects that lack the interface), and the module's unload verdict.
#include <gtest/gtest.h>
#include "counting_unknown.h"
#include <ocidl.h>
#include <new>
#include "class_factory.h"
#include "com_ptr.h"

namespace {

using kf::ComPtr;

// {9d05287c-d181-4876-a42e-61942a359074}, {c11460e4-668b-4204-b947-781afc887f08}
const CLSID kFirst = {0x9d05287c, 0xd181, 0x4876, {0xa4, 0x2e, 0x61, 0x94, 0x2a, 0x35, 0x90, 0x74}};
const CLSID kSecond = {0xc11460e4, 0x668b, 0x4204, {0xb9, 0x47, 0x78, 0x1a, 0xfc, 0x88, 0x7f, 0x08}};

// What the creation function does on its next call.
enum class Creation { Object, NullWithSuccess, NullWithFailure, ObjectWithFailure, ThrowBadAlloc, ThrowOther };
// A test sets this before it calls the factory; SetUp puts it back to Object, so a mode chosen by
// one test does not reach the next.
Creation g_creation = Creation::Object;
int g_calls = 0;
// Compared by address only. No reference is taken on it, so it must not be used once the outer
// object is gone.
IUnknown* g_outerSeen = nullptr;
const wchar_t* g_rowSeen = nullptr;

CUnknown* Create(LPUNKNOWN outer, HRESULT* phr, const wchar_t* row) {
    ++g_calls;
    g_outerSeen = outer;
    g_rowSeen = row;
    switch (g_creation) {
        case Creation::NullWithSuccess: return nullptr;
        case Creation::NullWithFailure: *phr = E_ACCESSDENIED; return nullptr;
        case Creation::ObjectWithFailure: *phr = CO_E_NOTINITIALIZED; break;
        case Creation::ThrowBadAlloc: throw std::bad_alloc();
        case Creation::ThrowOther: throw 42;
        case Creation::Object: break;
    }
    return new CUnknown(outer);
}
CUnknown* WINAPI CreateFirst(LPUNKNOWN outer, HRESULT* phr) { return Create(outer, phr, L"first"); }
CUnknown* WINAPI CreateSecond(LPUNKNOWN outer, HRESULT* phr) { return Create(outer, phr, L"second"); }

// The second identifier appears twice: the first of its rows is the one served.
const CFactoryTemplate kTable[] = {
    {L"first", &kFirst, CreateFirst, nullptr, nullptr},
    {L"second", &kSecond, CreateSecond, nullptr, nullptr},
    {L"second again", &kSecond, CreateFirst, nullptr, nullptr},
};
// Must match the rows of kTable, since it is handed to the lookup beside the table as its length.
const int kRows = 3;

class FactoryTest : public ::testing::Test {
protected:
    // The two counts outlive a single test, so something left by an earlier one would shift the
    // numbers expected here. The asserts stop the test before its body runs on a wrong base.
    void SetUp() override {
        g_creation = Creation::Object;
        g_calls = 0;
        g_outerSeen = nullptr;
        ASSERT_EQ(kf::LiveObjectCount(), 0);
        ASSERT_EQ(kf::ServerLockCount(), 0);
    }
    // Runs after the ComPtr locals of the test body are destroyed, so a reference still held at
    // this point shows as a count above 0.
    void TearDown() override { EXPECT_EQ(kf::LiveObjectCount(), 0) << "an object leaked"; }

    ComPtr<IClassFactory> FactoryFor(REFCLSID clsid) {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(kf::GetClassObjectFromTable(kTable, kRows, clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
        return factory;
    }
};

TEST_F(FactoryTest, LookupChecksTheInterfaceFirstThenTheClassInTableOrder) {
    struct Case {
        const CLSID* clsid;
        const IID* iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {&kFirst, &IID_IClassFactory, S_OK},         {&kSecond, &IID_IUnknown, S_OK},
        {&kFirst, &IID_IPersist, E_NOINTERFACE},     {&CLSID_NULL, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&CLSID_NULL, &IID_IPersist, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(kf::GetClassObjectFromTable(kTable, kRows, *c.clsid, *c.iid, &object), c.expected);
        EXPECT_EQ(object != nullptr, c.expected == S_OK);
        if (object) static_cast<IUnknown*>(object)->Release();
    }
    EXPECT_EQ(kf::GetClassObjectFromTable(kTable, kRows, kFirst, IID_IClassFactory, nullptr), E_POINTER);

    ComPtr<IUnknown> made;
    ASSERT_EQ(FactoryFor(kSecond)->CreateInstance(nullptr, IID_IUnknown, made.PutVoid()), S_OK);
    EXPECT_STREQ(g_rowSeen, L"second");
}

TEST_F(FactoryTest, FactoryAnswersItsTwoInterfacesAndCountsAsALiveObject) {
    ComPtr<IClassFactory> factory = FactoryFor(kFirst);
    EXPECT_EQ(kf::LiveObjectCount(), 1);
    EXPECT_EQ(kf::CanUnloadModule(), S_FALSE);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
    EXPECT_EQ(unknown.Get(), static_cast<IUnknown*>(factory.Get()));
    ComPtr<IPersist> persist;
    EXPECT_EQ(factory->QueryInterface(IID_IPersist, persist.PutVoid()), E_NOINTERFACE);
    EXPECT_FALSE(persist);
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // Either reference keeps the factory alive, so both must go before the verdict can change to
    // S_OK.
    unknown.Reset();
    factory.Reset();
    EXPECT_EQ(kf::CanUnloadModule(), S_OK);
}

TEST_F(FactoryTest, CreationResultsBecomeTheFactorysResultAndLeaveNoObjectBehind) {
    struct Case {
        Creation creation;
        const IID* iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {Creation::Object, &IID_IUnknown, S_OK},
        {Creation::Object, &IID_IPersist, E_NOINTERFACE},  // the object destroys itself
        {Creation::NullWithSuccess, &IID_IUnknown, E_OUTOFMEMORY},
        {Creation::NullWithFailure, &IID_IUnknown, E_ACCESSDENIED},
        {Creation::ObjectWithFailure, &IID_IUnknown, CO_E_NOTINITIALIZED},
        {Creation::ThrowBadAlloc, &IID_IUnknown, E_OUTOFMEMORY},
        {Creation::ThrowOther, &IID_IUnknown, E_UNEXPECTED},
    };
    ComPtr<IClassFactory> factory = FactoryFor(kFirst);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << static_cast<int>(c.creation));
        g_creation = c.creation;
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(nullptr, *c.iid, &object), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(kf::LiveObjectCount(), 2);
            static_cast<IUnknown*>(object)->Release();
        } else {
            EXPECT_EQ(object, nullptr);
        }
        EXPECT_EQ(kf::LiveObjectCount(), 1) << "only the factory is left";
    }
}


TEST_F(FactoryTest, AggregationHandsTheInnerUnknownOnlyAndKeepsTheOuterBalanced) {
    ComPtr<IClassFactory> factory = FactoryFor(kFirst);
    kftest::CountingUnknown outer;

    void* object = reinterpret_cast<void*>(1);
    // COM lets an aggregating caller ask for IUnknown only, because the outer object needs the
    // inner one's own unknown to control its lifetime.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IPersist, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(g_calls, 0) << "refused before the creation function runs";

    IUnknown* inner = nullptr;
    // A raw pointer rather than a ComPtr, so that the last Release can be called by hand and its
    // result checked.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    EXPECT_EQ(g_outerSeen, &outer);
    ASSERT_NE(inner, nullptr);
    EXPECT_NE(inner, static_cast<IUnknown*>(&outer));
    // A reference that the inner object kept on its outer would tie the two in a cycle, so one
    // taken during creation must have been given back by now.
    EXPECT_EQ(outer.refs, 1);
    EXPECT_EQ(inner->Release(), 0u) << "the inner unknown holds the only reference";
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
}

// The lock count goes 1, 2, then 1 and 0 as the locks are released. The factory is dropped before
// each verdict, because a live factory holds the module as well and would hide what the locks do.
TEST_F(FactoryTest, ServerLocksKeepTheModuleUntilEachIsReleased) {
    ComPtr<IClassFactory> factory = FactoryFor(kFirst);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    EXPECT_EQ(kf::CanUnloadModule(), S_FALSE);
    // Locks belong to the module and not to the factory that took them, so a new factory can
    // release one.
    factory = FactoryFor(kFirst);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(kf::CanUnloadModule(), S_FALSE) << "one lock is still held";
    factory = FactoryFor(kFirst);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(kf::CanUnloadModule(), S_OK);
}

// The count must stop at 0. If the two extra unlocks took it to -2, the next lock would only bring
// it to -1 and the module could be unloaded while a caller relied on its lock.
TEST_F(FactoryTest, AnUnmatchedUnlockLeavesTheNextLockHolding) {
    ComPtr<IClassFactory> factory = FactoryFor(kFirst);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(kf::ServerLockCount(), 0);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    EXPECT_EQ(kf::CanUnloadModule(), S_FALSE) << "the lock just taken must count";
    factory = FactoryFor(kFirst);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(kf::CanUnloadModule(), S_OK);
}

}  // namespace
