// Frame layouts, the RGB24 media type the test source offers, the default frame content, the
// video source configuration and the live-object baseline.
#include "harness.h"
#include <dvdmedia.h>
#include "frame_geometry.h"

namespace kftest {

// Height stays positive here and direction lives in topDown alone. The image size is stride times
// height, so any row padding is included.
FrameLayout MakeLayout(int32_t width, int32_t height, bool topDown) {
    FrameLayout layout;
    layout.width = width;
    layout.height = height;
    layout.topDown = topDown;
    layout.stride = kf::ComputeStride(width);
    layout.imageBytes = layout.stride * height;
    return layout;
}

// Returns an empty type if the format block cannot be allocated, so callers that read Format()
// depend on that allocation succeeding.
CMediaType MakeRgb24Type(const FrameLayout& layout) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB24);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetTemporalCompression(FALSE);
    mt.SetSampleSize(static_cast<ULONG>(layout.imageBytes));
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return CMediaType();
    BITMAPINFOHEADER& bih = vih->bmiHeader;
    bih.biSize = sizeof(BITMAPINFOHEADER);
    bih.biWidth = layout.width;
    // A negative height marks a top-down bitmap: 240 rows are written as -240.
    bih.biHeight = layout.topDown ? -layout.height : layout.height;
    bih.biPlanes = 1;
    bih.biBitCount = 24;
    bih.biCompression = BI_RGB;
    bih.biSizeImage = static_cast<DWORD>(layout.imageBytes);
    // In units of 100 ns this is 40 ms a frame, or 25 frames a second.
    vih->AvgTimePerFrame = 400000;
    return mt;
}

// Builds each variant from its own fresh RGB24 type, so changes do not add up. Only the last
// entry, equal to the given layout's type, carries true.
std::vector<TypeChange> TypeChanges(const FrameLayout& layout) {
    std::vector<TypeChange> changes;
    CMediaType rgb32 = MakeRgb24Type(layout);
    rgb32.SetSubtype(&MEDIASUBTYPE_RGB32);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(rgb32.Format());
    info->bmiHeader.biBitCount = 32;
    // Four-byte pixels always fill whole DWORDs, so rows need no padding: 10 by 4 pixels take 160
    // bytes. The sample size must follow, as the RGB24 value no longer applies.
    info->bmiHeader.biSizeImage = static_cast<DWORD>(layout.width) * 4 * layout.height;
    rgb32.SetSampleSize(info->bmiHeader.biSizeImage);
    changes.push_back({"RGB32", rgb32, false});

    CMediaType videoInfo2 = MakeRgb24Type(layout);
    VIDEOINFOHEADER2 header2{};
    header2.AvgTimePerFrame = 400000;
    header2.dwPictAspectRatioX = static_cast<DWORD>(layout.width);
    header2.dwPictAspectRatioY = static_cast<DWORD>(layout.height);
    // Copied out before SetFormat replaces the block it is read from. The bitmap header is the
    // same in both formats, so size and direction carry over.
    header2.bmiHeader = reinterpret_cast<const VIDEOINFOHEADER*>(videoInfo2.Format())->bmiHeader;
    videoInfo2.SetFormatType(&FORMAT_VideoInfo2);
    videoInfo2.SetFormat(reinterpret_cast<const BYTE*>(&header2), sizeof(header2));
    changes.push_back({"FORMAT_VideoInfo2", videoInfo2, false});

    FrameLayout flipped = layout;
    flipped.topDown = !layout.topDown;
    changes.push_back({layout.topDown ? "bottom-up RGB24" : "top-down RGB24", MakeRgb24Type(flipped), false});
    // Direction is kept, so only the dimensions and the sizes derived from them differ: 320 by 240
    // becomes 328 by 242.
    changes.push_back({"RGB24 of another size",
                       MakeRgb24Type(MakeLayout(layout.width + 8, layout.height + 2, layout.topDown)), false});
    changes.push_back({"the connected RGB24 type", MakeRgb24Type(layout), true});
    return changes;
}

void FillDefaultPattern(int frameIndex, BYTE* buffer, const FrameLayout& layout) {
    // Position and frame both enter through odd multipliers, so neighbouring bytes, rows and
    // frames differ; the row term keeps rows of equal stride from repeating one another.
    for (int32_t row = 0; row < layout.height; ++row) {
        // Widened before multiplying, so the offset of a late row in a large frame is not computed
        // in 32-bit int on a 64-bit build.
        BYTE* line = buffer + static_cast<size_t>(row) * layout.stride;
        for (int32_t i = 0; i < layout.stride; ++i) {
            // Byte 2 of row 1 in frame 3 is 14 + 31 + 303 + 1 = 349, which the cast reduces to 93.
            // Padding bytes get the pattern too.
            line[i] = static_cast<BYTE>(i * 7 + row * 31 + frameIndex * 101 + 1);
        }
    }
}

std::vector<BYTE> DefaultFrame(int frameIndex, const FrameLayout& layout) {
    // Sized with the padding, matching what FillDefaultPattern writes: stride times height bytes.
    std::vector<BYTE> frame(static_cast<size_t>(layout.imageBytes));
    FillDefaultPattern(frameIndex, frame.data(), layout);
    return frame;
}

testing::AssertionResult LiveObjectBaseline::IsBack() const {
    const LONG now = kf::LiveObjectCount();
    // The count must match exactly, so a drop below the baseline fails as well and shows as a
    // negative leak. A start of 2 and a count of 5 reports 3 leaked.
    if (now == m_start) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "live framework objects: " << now << ", expected " << m_start << " ("
                                       << (now - m_start) << " leaked)";
}

SourceConfig VideoSource(int32_t width, int32_t height, bool topDown, int frameCount, FrameFiller filler) {
    // Fields not set below keep the defaults SourceConfig gives them.
    SourceConfig config;
    config.width = width;
    config.height = height;
    config.topDown = topDown;
    config.frameCount = frameCount;
    config.filler = std::move(filler);
    return config;
}

}  // namespace kftest
