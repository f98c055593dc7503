// CUnknown: reference counting, the live-object count and delegation to an outer object.
#include <gtest/gtest.h>
#include "counting_unknown.h"
#include "unknown.h"

// Follows a plain object's count from creation to deletion, shows that an aggregated object's own
// count stays apart from its outer's, and raises and lowers the server lock count. Live objects
// and locks are compared with a value read at the start, so the tests don't depend on either being
// zero.
TEST(Unknown, CountsLiveObjectsAndDeletesOnLastRelease) {
    const LONG before = kf::LiveObjectCount();
    auto* o = new CUnknown(nullptr);
    EXPECT_EQ(kf::LiveObjectCount(), before + 1);
    EXPECT_EQ(o->NonDelegatingAddRef(), 1u);
    IUnknown* unk = nullptr;
    ASSERT_EQ(o->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
    EXPECT_EQ(unk->AddRef(), 3u);  // the inner IUnknown is the object's own
    EXPECT_EQ(unk->Release(), 2u);
    // Starts non-null so that the check below proves a refused query clears the pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(o->NonDelegatingQueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(o->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(o->NonDelegatingRelease(), 1u);
    EXPECT_EQ(o->NonDelegatingRelease(), 0u);
    EXPECT_EQ(kf::LiveObjectCount(), before);
}

TEST(Unknown, AggregatedObjectOwnerIsTheOuter) {
    kftest::CountingUnknown outer;
    auto* o = new CUnknown(&outer);
    EXPECT_EQ(o->GetOwner(), &outer);
    o->GetOwner()->AddRef();
    EXPECT_EQ(outer.refs, 2);
    o->GetOwner()->Release();
    o->NonDelegatingAddRef();
    // Takes the inner count from 1 to 0, which deletes the object while the outer stays alive.
    o->NonDelegatingRelease();
    EXPECT_EQ(outer.refs, 1);  // the inner count never touches the outer's
}

TEST(Unknown, ServerLocks) {
    const LONG before = kf::ServerLockCount();
    kf::LockModule(true);
    kf::LockModule(true);
    EXPECT_EQ(kf::ServerLockCount(), before + 2);
    kf::LockModule(false);
    kf::LockModule(false);
    EXPECT_EQ(kf::ServerLockCount(), before);
}
