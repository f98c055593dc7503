// One module's factory table and filter setup record as data, linked straight from the
// module's sources: row order, names, class identifiers, creation functions, and every field
// of the filter, pin and media type records. Built once per module (KF_TEMPLATES_KORVANE or
// KF_TEMPLATES_FLIP).
#include <gtest/gtest.h>
#include "factory.h"
#include <cguid.h>
#include <uuids.h>
#ifdef KF_TEMPLATES_KORVANE
#include "stamp_filter.h"
#include "stamp_properties.h"
#else
#include "flip_filter.h"
#endif

namespace {

// Checks a module's factory table and its filter setup record against expected values chosen at
// compile time. The first test walks the rows in order; the second follows the first row into its
// filter record, its two pins and their shared media type. Pointers are compared by address where
// records must share one object, and by content elsewhere.
struct ExpectedRow {
    const wchar_t* name;
    const CLSID* clsid;
    LPFNNewCOMObject create;
    bool filter;
};

#ifdef KF_TEMPLATES_KORVANE
const ExpectedRow kRows[] = {
    {L"Korvane", &CLSID_StampFilter, CStampFilter::CreateInstance, true},
    {L"Korvane Property Page", &CLSID_StampProperties, CStampProperties::CreateInstance, false},
};
// This module leaves the connects-to pin name null, while the other build expects a non-null empty
// string.
const bool kEmptyConnectsToPin = false;
#else
const ExpectedRow kRows[] = {
    {L"Flipping Filter", &CLSID_FlipFilter, CFlipFilter::CreateInstance, true},
};
const bool kEmptyConnectsToPin = true;
#endif
const int kRowCount = sizeof(kRows) / sizeof(kRows[0]);

TEST(FactoryTable, RowsInOrderWithTheirClassesAndCreationFunctions) {
    // Stops the test on a mismatch, since the loop indexes the module's table by the expected
    // count.
    ASSERT_EQ(g_cTemplates, kRowCount);
    for (int i = 0; i < kRowCount; ++i) {
        SCOPED_TRACE(i);
        const CFactoryTemplate& row = g_Templates[i];
        EXPECT_STREQ(row.m_Name, kRows[i].name);
        EXPECT_TRUE(IsEqualCLSID(*row.m_ClsID, *kRows[i].clsid));
        EXPECT_EQ(row.m_lpfnNew, kRows[i].create);
        EXPECT_EQ(row.m_lpfnInit, nullptr);
        // Only a row that is a filter carries a setup record; the property page's must be null.
        EXPECT_EQ(row.m_pAMovieSetup_Filter != nullptr, kRows[i].filter);
    }
}

TEST(FactoryTable, FilterSetupRecordDescribesTheTwoPinsOfTheInPlaceTransform) {
    // Row 0 is the filter in both builds.
    const CFactoryTemplate& row = g_Templates[0];
    const AMOVIESETUP_FILTER* filter = row.m_pAMovieSetup_Filter;
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->clsID, row.m_ClsID) << "the row's own identifier";
    // Compares addresses, not text, so an equal string stored elsewhere would fail.
    EXPECT_EQ(filter->strName, row.m_Name) << "the row's own name string";
    EXPECT_EQ(filter->dwMerit, 0x00200000u);
    // The loop below reads exactly two pins, so another count must stop here.
    ASSERT_EQ(filter->nPins, 2u);

    const wchar_t* names[2] = {L"Input", L"Output"};
    for (UINT p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        const AMOVIESETUP_PIN& pin = filter->lpPin[p];
        EXPECT_STREQ(pin.strName, names[p]);
        EXPECT_EQ(pin.bRendered, FALSE);
        EXPECT_EQ(pin.bOutput, p == 1 ? TRUE : FALSE);
        EXPECT_EQ(pin.bZero, FALSE);
        EXPECT_EQ(pin.bMany, FALSE);
        // Must be non-null before the next line dereferences it.
        ASSERT_NE(pin.clsConnectsToFilter, nullptr);
        EXPECT_TRUE(IsEqualCLSID(*pin.clsConnectsToFilter, CLSID_NULL));
        if (kEmptyConnectsToPin) {
            ASSERT_NE(pin.strConnectsToPin, nullptr);
            EXPECT_STREQ(pin.strConnectsToPin, L"");
        } else {
            EXPECT_EQ(pin.strConnectsToPin, nullptr);
        }
        ASSERT_EQ(pin.nMediaTypes, 1u);
        // Holds trivially for pin 0; for pin 1 it proves the sharing.
        EXPECT_EQ(pin.lpMediaType, filter->lpPin[0].lpMediaType) << "one record for both pins";
        EXPECT_TRUE(IsEqualGUID(*pin.lpMediaType->clsMajorType, MEDIATYPE_Video));
        EXPECT_TRUE(IsEqualGUID(*pin.lpMediaType->clsMinorType, MEDIASUBTYPE_RGB24));
    }
}

}  // namespace
