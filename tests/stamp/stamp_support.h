// Test support for the stamp filter: a new filter with its interfaces, a fill pattern that no
// stamp pixel can equal and that gives the same picture in either row order, an analysis of
// what a stamp changed (the text cell's box, its colours, whether anything outside it moved),
// the check that the change is a caption cell, and a reference stamp made by a caption band of
// its own. Windows only.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "caption_band.h"
#include "com_ptr.h"
#include "harness.h"
#include "stamp_filter.h"

namespace kftest {

// A new stamp filter, held through its IBaseFilter; `object` for the calls the pins make.
struct StampUnderTest {
    kf::ComPtr<IBaseFilter> filter;
    kf::ComPtr<IStampSettings> settings;
    CStampFilter* object = nullptr;

    HRESULT Create(IUnknown* outer = nullptr) {
        HRESULT hr = S_OK;
        CUnknown* unknown = CStampFilter::CreateInstance(outer, &hr);
        if (!unknown) return FAILED(hr) ? hr : E_FAIL;
        object = static_cast<CStampFilter*>(unknown);
        hr = unknown->NonDelegatingQueryInterface(IID_IBaseFilter, filter.PutVoid());
        if (FAILED(hr)) return hr;
        return filter.As(settings);
    }
};

// Row y of the picture counted from its bottom row (y = 0), whatever the storage order.
inline size_t PictureRowOffset(int height, int stride, bool topDown, int y) {
    const int memoryRow = topDown ? height - 1 - y : y;
    return static_cast<size_t>(memoryRow) * stride;
}

// Blue and green always differ, so no pixel is grey like those of the white-on-black text
// cell; colours vary with the picture position and the frame, so misplaced rows show. The
// picture is the same for both row orders.
inline void FillPicture(int frameIndex, BYTE* buffer, const kftest::FrameLayout& l) {
    for (int y = 0; y < l.height; ++y) {
        BYTE* row = buffer + PictureRowOffset(l.height, l.stride, l.topDown, y);
        for (int x = 0; x < l.width; ++x) {
            row[3 * x + 0] = static_cast<BYTE>(0x40 + (x + frameIndex) % 64);
            row[3 * x + 1] = 0xB0;
            row[3 * x + 2] = static_cast<BYTE>(y * 7 + frameIndex * 13);
        }
        for (int p = 3 * l.width; p < l.stride; ++p) row[p] = static_cast<BYTE>(0xA5 ^ y);
    }
}

// What changed between two pictures of one layout, in picture coordinates.
struct StampReport {
    int changedBytes = 0;                              // every byte that differs, padding included
    int left = 0, right = 0;                           // changed columns [left, right)
    int bottom = 0, top = 0;                           // changed rows [bottom, top), counted from the picture's bottom
    int white = 0, black = 0, grey = 0, coloured = 0;  // changed pixels by their new colour
    int unchangedInBox = 0;                            // pixels inside the box that kept their value
    bool paddingChanged = false;
};

inline StampReport CompareStamp(const BYTE* before, const BYTE* after, const kftest::FrameLayout& l) {
    StampReport r;
    r.left = l.width;
    r.bottom = l.height;
    for (int y = 0; y < l.height; ++y) {
        const size_t offset = PictureRowOffset(l.height, l.stride, l.topDown, y);
        const BYTE* a = before + offset;
        const BYTE* b = after + offset;
        for (int p = 0; p < l.stride; ++p) {
            if (a[p] == b[p]) continue;
            ++r.changedBytes;
            if (p >= 3 * l.width) r.paddingChanged = true;
        }
        for (int x = 0; x < l.width; ++x) {
            const BYTE* pb = b + 3 * x;
            if (std::memcmp(a + 3 * x, pb, 3) == 0) continue;
            if (x < r.left) r.left = x;
            if (x + 1 > r.right) r.right = x + 1;
            if (y < r.bottom) r.bottom = y;
            if (y + 1 > r.top) r.top = y + 1;
            if (pb[0] == 0xFF && pb[1] == 0xFF && pb[2] == 0xFF) ++r.white;
            else if (pb[0] == 0 && pb[1] == 0 && pb[2] == 0) ++r.black;
            else if (pb[0] == pb[1] && pb[1] == pb[2]) ++r.grey;
            else ++r.coloured;
        }
    }
    if (r.changedBytes == 0) return StampReport{};
    for (int y = r.bottom; y < r.top; ++y) {
        const size_t offset = PictureRowOffset(l.height, l.stride, l.topDown, y);
        for (int x = r.left; x < r.right; ++x)
            if (std::memcmp(before + offset + 3 * x, after + offset + 3 * x, 3) == 0) ++r.unchangedInBox;
    }
    return r;
}

// The change is one caption cell: a box of black with white glyphs (grey only at glyph edges),
// every pixel of the box painted, standing one row above the picture's bottom row and reaching
// the band's top row, centred over the first width - 1 columns; nothing else changed.
inline void ExpectCaptionCell(const StampReport& r, int width, int bandRows) {
    ASSERT_GT(r.changedBytes, 0) << "nothing was stamped";
    EXPECT_EQ(r.bottom, 1);
    EXPECT_EQ(r.top, bandRows);
    EXPECT_EQ(r.unchangedInBox, 0);
    EXPECT_EQ(r.coloured, 0);
    EXPECT_FALSE(r.paddingChanged);
    EXPECT_GT(r.white, 0);
    EXPECT_GT(r.black, r.white);
    EXPECT_LT(r.right, width);
    const int leftMargin = r.left, rightMargin = (width - 1) - r.right;
    EXPECT_LE(std::abs(leftMargin - rightMargin), 1) << "cell columns " << r.left << ".." << r.right;
}

// A picture stored in the other row order: row k becomes row height - 1 - k.
inline std::vector<BYTE> ReverseRows(const std::vector<BYTE>& frame, int height, int stride) {
    std::vector<BYTE> out(frame.size());
    for (int k = 0; k < height; ++k)
        std::memcpy(out.data() + static_cast<size_t>(height - 1 - k) * stride,
                    frame.data() + static_cast<size_t>(k) * stride, static_cast<size_t>(stride));
    return out;
}

// What a band built for `configured` makes of `frame` (length valid bytes) with `text`.
inline std::vector<BYTE> ReferenceStamp(std::vector<BYTE> frame, long length, const kf::FrameGeometry& configured,
                                        bool topDown, const char* text) {
    kf::CaptionBand band;
    band.Build(configured.width, configured.height);
    band.Render(frame.data(), length, topDown, text);
    return frame;
}

}  // namespace kftest
