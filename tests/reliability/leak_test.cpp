// GDI leaks of the stamp filter: its drawing context, surface and font are made once per
// SetFormat and the old set released, so ten thousand calls with sizes valid and invalid leave
// the process's GDI object count where it was, and releasing the filter gives back exactly the
// three objects of its band.
#include <gtest/gtest.h>

#include <climits>

#include "reliability_support.h"
#include "stamp_settings.h"

namespace {

using kf::ComPtr;

struct Size {
    LONG width, height;
};
// Sizes that build a band and sizes that cannot (no rows, nothing positive, too large for
// GDI), in turn.
const Size kSizes[] = {{320, 240}, {720, 480},     {16, 16},       {0, 240},     {320, 0},   {-8, -8},
                       {1, 17},    {INT_MAX, 240}, {320, INT_MAX}, {1920, 1080}, {321, 239}, {160, 16}};

HRESULT MakeStamp(ComPtr<IBaseFilter>& filter, ComPtr<IStampSettings>& settings) {
    KF_RETURN_IF_FAILED(kftest::StampModule().CreateFilter(filter));
    return filter->QueryInterface(IID_IStampSettings, reinterpret_cast<void**>(settings.Put()));
}

TEST(StampGdiObjects, TenThousandSetFormatCallsLeaveTheCountUnchanged) {
    ASSERT_TRUE(kftest::StampModule().Loaded());
    const int calls = kftest::EnvCount("KF_GDI_CALLS", 10000);
    long before = 0, after = 0, released = 0;
    {
        ComPtr<IBaseFilter> filter;
        ComPtr<IStampSettings> settings;
        ASSERT_EQ(MakeStamp(filter, settings), S_OK);
        before = kftest::GdiObjectCount();
        // The count sees the band's objects: a second filter adds its three.
        {
            ComPtr<IBaseFilter> second;
            ComPtr<IStampSettings> secondSettings;
            ASSERT_EQ(MakeStamp(second, secondSettings), S_OK);
            ASSERT_EQ(kftest::GdiObjectCount(), before + 3) << "the GDI count does not see a band";
        }
        ASSERT_EQ(kftest::GdiObjectCount(), before);

        for (int i = 0; i < calls; ++i) {
            const Size& s = kSizes[i % (sizeof(kSizes) / sizeof(kSizes[0]))];
            ASSERT_EQ(settings->SetFormat(s.width, s.height, i % 9), S_OK);
        }
        ASSERT_EQ(settings->SetFormat(720, 480, 3), S_OK);  // the state it was made in
        after = kftest::GdiObjectCount();
        EXPECT_EQ(after, before) << "after " << calls << " SetFormat calls";
    }
    released = kftest::GdiObjectCount();
    EXPECT_EQ(released, before - 3) << "the released filter keeps GDI objects";
    EXPECT_EQ(kftest::StampModule().CanUnloadNow(), S_OK);
    kftest::ReportFigures("filter=stamp test=gdi setformat_calls=" + std::to_string(calls) +
                          " gdi_before=" + std::to_string(before) + " gdi_after=" + std::to_string(after) +
                          " findings=" + std::to_string((after != before) + (released != before - 3)));
}

}  // namespace
