// The stamp page over the real filters: it holds the stamp filter's IStampSettings while it is
// connected, and refuses the flip filter, which has no such interface.
#include <gtest/gtest.h>

#include "com_ptr.h"
#include "flip_filter.h"
#include "page_test_support.h"
#include "stamp_filter.h"
#include "stamp_properties.h"

namespace {

// Makes an object through its creation function and holds it as the class factory hands it
// out.
template <class Interface>
kf::ComPtr<Interface> Create(CUnknown*(WINAPI* create)(LPUNKNOWN, HRESULT*)) {
    HRESULT hr = S_OK;
    CUnknown* object = create(nullptr, &hr);
    kf::ComPtr<Interface> held;
    EXPECT_EQ(hr, S_OK);
    if (!object) return held;
    object->NonDelegatingAddRef();
    EXPECT_EQ(object->NonDelegatingQueryInterface(__uuidof(Interface), held.PutVoid()), S_OK);
    object->NonDelegatingRelease();
    return held;
}

ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

}  // namespace

TEST(StampPageOverFilters, HoldsTheStampFiltersSettingsWhileConnected) {
    kf::ComPtr<IUnknown> filter = Create<IUnknown>(&CStampFilter::CreateInstance);
    ASSERT_TRUE(filter);
    const ULONG alone = References(filter.Get());
    {
        kf::ComPtr<IPropertyPage> page = Create<IPropertyPage>(&CStampProperties::CreateInstance);
        ASSERT_TRUE(page);
        IUnknown* objects[] = {filter.Get()};
        EXPECT_EQ(page->SetObjects(1, objects), S_OK);
        EXPECT_EQ(References(filter.Get()), alone + 1);
        EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
        EXPECT_EQ(References(filter.Get()), alone);
        EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
        EXPECT_EQ(References(filter.Get()), alone);

        EXPECT_EQ(page->SetObjects(1, objects), S_OK);
        EXPECT_EQ(References(filter.Get()), alone + 1);
    }  // released while still connected
    EXPECT_EQ(References(filter.Get()), alone);
}

TEST(StampPageOverFilters, RefusesTheFlipFilter) {
    kf::ComPtr<IUnknown> flip = Create<IUnknown>(&CFlipFilter::CreateInstance);
    ASSERT_TRUE(flip);
    const ULONG alone = References(flip.Get());
    kf::ComPtr<IPropertyPage> page = Create<IPropertyPage>(&CStampProperties::CreateInstance);
    ASSERT_TRUE(page);
    IUnknown* objects[] = {flip.Get()};
    EXPECT_EQ(page->SetObjects(1, objects), E_NOINTERFACE);
    EXPECT_EQ(References(flip.Get()), alone);
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
}
