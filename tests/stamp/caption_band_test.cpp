// The GDI caption band on plain memory buffers: the objects Build makes and how it releases
// them, band heights, and what Render writes (a black cell with white glyphs, centred, one row
// above the bottom; nothing else) for bottom-up and top-down frames, and what it refuses.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "caption_band.h"
#include "stamp_support.h"

namespace {

using kf::CaptionBand;
using kftest::CompareStamp;
using kftest::ExpectCaptionCell;
using kftest::StampReport;

TEST(CaptionBand, BuildMakesTheObjectsTheCaptionNeeds) {
    CaptionBand band;
    band.Build(720, 480);
    ASSERT_TRUE(band.Built());
    EXPECT_EQ(band.BandHeight(), 14);

    LOGFONTA font = {};
    ASSERT_EQ(GetObjectA(band.Font(), sizeof font, &font), static_cast<int>(sizeof font));
    EXPECT_EQ(font.lfHeight, -14);
    EXPECT_EQ(font.lfWidth, 0);
    EXPECT_EQ(font.lfEscapement, 0);
    EXPECT_EQ(font.lfWeight, FW_NORMAL);
    EXPECT_EQ(font.lfItalic, 0);
    EXPECT_EQ(font.lfUnderline, 0);
    EXPECT_EQ(font.lfStrikeOut, 0);
    EXPECT_EQ(font.lfCharSet, ANSI_CHARSET);
    EXPECT_EQ(font.lfPitchAndFamily, DEFAULT_PITCH | FF_DONTCARE);
    EXPECT_STREQ(font.lfFaceName, "Verdana");

    DIBSECTION dib = {};
    ASSERT_EQ(GetObjectA(band.Surface(), sizeof dib, &dib), static_cast<int>(sizeof dib));
    EXPECT_EQ(dib.dsBmih.biWidth, 720);
    EXPECT_EQ(dib.dsBmih.biHeight, 14);  // positive: bottom-up
    EXPECT_EQ(dib.dsBmih.biBitCount, 24);
    EXPECT_EQ(dib.dsBmih.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(dib.dsBm.bmWidthBytes, 2160);

    HDC dc = band.Context();
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), band.Surface());
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), band.Font());
    EXPECT_EQ(GetTextColor(dc), 0xFFFFFFu);
    EXPECT_EQ(GetBkColor(dc), 0u);
    EXPECT_EQ(GetBkMode(dc), OPAQUE);

    // Whatever face stands in for "Verdana" here, its em height is the band height.
    TEXTMETRICA metrics = {};
    ASSERT_TRUE(GetTextMetricsA(dc, &metrics));
    EXPECT_NEAR(metrics.tmHeight - metrics.tmInternalLeading, 14, 1);
    char face[LF_FACESIZE] = {};
    GetTextFaceA(dc, sizeof face, face);
    RecordProperty("face", face);
}

TEST(CaptionBand, BandHeightsAndGeometriesWithoutABand) {
    struct {
        int32_t width, height, rows;
        bool built;
    } cases[] = {
        {64, 17, 1, true},           {64, 50, 2, true},
        {64, 480, 14, true},         {64, 576, 17, true},
        {64, 720, 22, true},         {64, 1080, 32, true},
        {1, 480, 14, true},          {64, 16, 0, false},
        {64, 0, 0, false},           {64, -480, 0, false},
        {0, 480, 14, false},         {-720, 480, 14, false},
        {INT32_MAX, 480, 14, false}, {INT32_MIN, INT32_MIN, 0, false},
    };
    for (auto c : cases) {
        CaptionBand band;
        band.Build(c.width, c.height);
        EXPECT_EQ(band.BandHeight(), c.rows) << c.width << "x" << c.height;
        EXPECT_EQ(band.Built(), c.built) << c.width << "x" << c.height;
        if (!c.built) {
            EXPECT_EQ(band.Context(), nullptr);
            EXPECT_EQ(band.Surface(), nullptr);
            EXPECT_EQ(band.Font(), nullptr);
            continue;
        }
        BITMAP bitmap = {};
        ASSERT_TRUE(GetObjectA(band.Surface(), sizeof bitmap, &bitmap));
        EXPECT_EQ(bitmap.bmWidth, c.width);
        EXPECT_EQ(bitmap.bmHeight, c.rows);
    }
}

// The old handle is gone, unless GDI handed the same value out again for the new object.
bool Released(HGDIOBJ old, HGDIOBJ current) { return old == current || GetObjectType(old) == 0; }

// A rebuild releases the old set before it makes the new one, a failed rebuild keeps
// nothing, Discard on an empty band does nothing, and the destructor releases the last set.
// (Wine reports no GDI object counts, so the handles themselves are checked.)
TEST(CaptionBand, OneSetOfObjectsAtATime) {
    HDC lastContext = nullptr;
    HGDIOBJ lastFont = nullptr, lastSurface = nullptr;
    {
        CaptionBand band;
        band.Discard();
        EXPECT_FALSE(band.Built());
        band.Build(720, 480);
        HDC oldContext = band.Context();
        HFONT oldFont = band.Font();
        HBITMAP oldSurface = band.Surface();
        band.Build(720, 576);
        ASSERT_TRUE(band.Built());
        EXPECT_EQ(band.BandHeight(), 17);
        EXPECT_TRUE(Released(oldContext, band.Context()));
        EXPECT_TRUE(Released(oldFont, band.Font()));
        EXPECT_TRUE(Released(oldSurface, band.Surface()));

        oldContext = band.Context();
        oldFont = band.Font();
        oldSurface = band.Surface();
        band.Build(720, 10);  // no rows: the band ends up empty
        EXPECT_FALSE(band.Built());
        EXPECT_EQ(GetObjectType(oldContext), 0u);
        EXPECT_EQ(GetObjectType(oldFont), 0u);
        EXPECT_EQ(GetObjectType(oldSurface), 0u);
        band.Discard();

        band.Build(64, 100);
        lastContext = band.Context();
        lastFont = band.Font();
        lastSurface = band.Surface();
        EXPECT_EQ(GetObjectType(lastContext), static_cast<DWORD>(OBJ_MEMDC));
        EXPECT_EQ(GetObjectType(lastFont), static_cast<DWORD>(OBJ_FONT));
        EXPECT_EQ(GetObjectType(lastSurface), static_cast<DWORD>(OBJ_BITMAP));
    }
    EXPECT_EQ(GetObjectType(lastContext), 0u);
    EXPECT_EQ(GetObjectType(lastFont), 0u);
    EXPECT_EQ(GetObjectType(lastSurface), 0u);
}

// One frame of a geometry, stamped through a band built for it, in a buffer that ends at a
// guard page. The picture is the same for both row orders.
struct StampedFrame {
    kftest::FrameLayout layout;
    std::vector<BYTE> before, after;
};

StampedFrame Stamp(CaptionBand& band, int32_t width, int32_t height, bool topDown, const char* text,
                   long lengthShortBy = 0) {
    StampedFrame f;
    f.layout = kftest::MakeLayout(width, height, topDown);
    const size_t bytes = static_cast<size_t>(f.layout.imageBytes);
    std::unique_ptr<kftest::GuardedBuffer> buffer = kftest::GuardedBuffer::Create(bytes);
    if (!buffer) {
        ADD_FAILURE() << "no guarded memory";
        return f;
    }
    kftest::FillPicture(0, buffer->Data(), f.layout);
    f.before.assign(buffer->Data(), buffer->Data() + bytes);
    band.Render(buffer->Data(), static_cast<long>(bytes) - lengthShortBy, topDown, text);
    f.after.assign(buffer->Data(), buffer->Data() + bytes);
    return f;
}

StampReport Report(const StampedFrame& f) { return CompareStamp(f.before.data(), f.after.data(), f.layout); }

TEST(CaptionBand, RenderDrawsTheCellAndNothingElse) {
    struct {
        int32_t width, height;
        const char* text;
    } cases[] = {
        {720, 480, "Feet 000 Frames 01"},
        {720, 576, "00:00:00:01"},
        {321, 240, "0000000001"},
        {40, 100, "Feet:107374182, Frames:15"},  // wider than the picture: cut at the edges
    };
    for (auto c : cases) {
        CaptionBand band;
        band.Build(c.width, c.height);
        ASSERT_TRUE(band.Built());
        const StampedFrame f = Stamp(band, c.width, c.height, false, c.text);
        const StampReport r = Report(f);
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.width) + "x" + std::to_string(c.height));
        if (c.width > 200) {
            ExpectCaptionCell(r, c.width, band.BandHeight());
        } else {
            // A cell wider than the picture covers every column the surface has.
            EXPECT_EQ(r.left, 0);
            EXPECT_EQ(r.right, c.width);
            EXPECT_EQ(r.bottom, 1);
            EXPECT_EQ(r.top, band.BandHeight());
            EXPECT_EQ(r.coloured, 0);
            EXPECT_FALSE(r.paddingChanged);
        }
    }
}

TEST(CaptionBand, TopDownFrameGetsTheSamePicture) {
    for (int32_t height : {480, 481, 100}) {
        CaptionBand band;
        band.Build(720, height);
        const StampedFrame bottomUp = Stamp(band, 720, height, false, "Feet 024 Frames 71");
        const StampedFrame topDown = Stamp(band, 720, height, true, "Feet 024 Frames 71");
        // Both frames hold the same picture, so the top-down result, read in the other row
        // order, is the bottom-up result byte for byte.
        EXPECT_EQ(kftest::ReverseRows(topDown.after, height, topDown.layout.stride), bottomUp.after) << height;
        const StampReport b = Report(topDown);
        ExpectCaptionCell(b, 720, band.BandHeight());
    }
}

// Render leaves the frame alone unless it can stamp it safely and visibly.
TEST(CaptionBand, RenderRefusals) {
    CaptionBand band;
    band.Build(720, 480);
    struct {
        const char* what;
        bool topDown;
        const char* text;
        long shortBy;
    } cases[] = {
        {"band one byte past the valid bytes, bottom-up", false, "Feet 000 Frames 01", 1006561},
        {"band one byte past the valid bytes, top-down", true, "Feet 000 Frames 01", 1},
        {"empty text", false, "", 0},
        {"null text", false, nullptr, 0},
    };
    for (auto c : cases) {
        const StampedFrame f = Stamp(band, 720, 480, c.topDown, c.text, c.shortBy);
        EXPECT_EQ(f.before, f.after) << c.what;
    }
    band.Render(nullptr, 1036800, false, "x");

    // The band keeps the geometry it was last built for, and only that one: rebuilt for
    // another size it stamps a frame of that size exactly as a band new to the size does;
    // rebuilt for a size that has no band, it leaves a frame of the old size alone.
    const kf::FrameGeometry other[] = {{720, 576, 2160}, {721, 480, 2164}};
    for (const auto& g : other) {
        CaptionBand fresh;
        fresh.Build(g.width, g.height);
        band.Build(g.width, g.height);
        const StampedFrame expected = Stamp(fresh, g.width, g.height, true, "Feet 000 Frames 01");
        EXPECT_NE(expected.before, expected.after) << g.width << "x" << g.height;
        EXPECT_EQ(Stamp(band, g.width, g.height, true, "Feet 000 Frames 01").after, expected.after)
            << g.width << "x" << g.height;
    }
    band.Build(720, 10);
    const StampedFrame stale = Stamp(band, 720, 480, false, "Feet 000 Frames 01");
    EXPECT_EQ(stale.before, stale.after);

    CaptionBand empty;
    empty.Build(720, 10);
    const StampedFrame f = Stamp(empty, 720, 10, false, "Feet 000 Frames 01");
    EXPECT_EQ(f.before, f.after);
}

// The band's last byte may be the buffer's last: the guard page right behind it.
TEST(CaptionBand, BandEndingAtTheLastValidByte) {
    for (bool topDown : {false, true}) {
        CaptionBand band;
        band.Build(96, 96);
        const kf::FrameGeometry g = kf::MakeGeometry(96, 96);
        const long needed = topDown ? g.stride * 96 : g.stride * band.BandHeight();
        std::unique_ptr<kftest::GuardedBuffer> buffer = kftest::GuardedBuffer::Create(static_cast<size_t>(needed));
        ASSERT_TRUE(buffer);
        std::memset(buffer->Data(), 0x5A, buffer->Size());
        // The frame starts where a full frame would; only `needed` bytes behind it are valid.
        band.Render(buffer->Data(), needed, topDown, "Feet 000 Frames 01");
        int changed = 0;
        for (size_t i = 0; i < buffer->Size(); ++i) changed += buffer->Data()[i] != 0x5A;
        EXPECT_GT(changed, 0) << topDown;
    }
}

}  // namespace
