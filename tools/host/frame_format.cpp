// Reading the host's frame format out of a media type.
#include "frame_format.h"

#include <amvideo.h>
#include <uuids.h>

#include "frame_geometry.h"
#include "video_type.h"

namespace host {

// Turns a media type into the plain numbers the host works with, or into words for a message. The
// RGB24 check writes *format only after its last test, so a refused type leaves the caller's
// values as they were. The description looks in a table of RGB names first and falls back on the
// FOURCC text for the rest.
bool ReadRgb24Format(const AM_MEDIA_TYPE& mt, FrameFormat* format) {
    const VIDEOINFOHEADER* vih = kf::Rgb24VideoInfo(mt);
    if (!vih) return false;
    const BITMAPINFOHEADER& bih = vih->bmiHeader;
    // LONG_MIN has no positive counterpart in a LONG, so its sign could not be dropped.
    if (bih.biCompression != BI_RGB || bih.biWidth <= 0 || bih.biHeight == 0 || bih.biHeight == LONG_MIN) return false;
    const int64_t stride = kf::ComputeStride(bih.biWidth);
    const int64_t height = bih.biHeight < 0 ? -static_cast<int64_t>(bih.biHeight) : bih.biHeight;
    // This limit also lets the stride and height fit the LONG fields below.
    if (stride <= 0 || stride * height > 0x7fffffff) return false;
    format->width = bih.biWidth;
    format->height = static_cast<LONG>(height);
    format->topDown = bih.biHeight < 0;
    format->stride = static_cast<LONG>(stride);
    format->frameTime = vih->AvgTimePerFrame > 0 ? vih->AvgTimePerFrame : 0;
    return true;
}

std::wstring FourccText(DWORD fourcc) {
    std::wstring text;
    for (int i = 0; i < 4; ++i) {
        // The lowest byte is the first character: 0x47504A4D is read as 4D, 4A, 50, 47 and gives
        // "MJPG".
        const wchar_t c = static_cast<wchar_t>((fourcc >> (8 * i)) & 0xff);
        text += c >= 0x20 && c < 0x7f ? c : L'?';
    }
    return text;
}

std::wstring DescribeVideoType(const AM_MEDIA_TYPE& mt) {
    struct Known {
        const GUID* subtype;
        const wchar_t* name;
    };
    static const Known kKnown[] = {
        {&MEDIASUBTYPE_RGB24, L"RGB24"},   {&MEDIASUBTYPE_RGB32, L"RGB32"},   {&MEDIASUBTYPE_ARGB32, L"ARGB32"},
        {&MEDIASUBTYPE_RGB555, L"RGB555"}, {&MEDIASUBTYPE_RGB565, L"RGB565"}, {&MEDIASUBTYPE_RGB8, L"RGB8"},
    };
    for (const Known& k : kKnown)
        if (mt.subtype == *k.subtype) {
            if (mt.formattype != FORMAT_VideoInfo)
                return std::wstring(k.name) + L" with a format block other than VIDEOINFOHEADER";
            return k.name;
        }
    // Compressed and YUV subtypes carry their FOURCC in the first four bytes.
    return FourccText(mt.subtype.Data1);
}

}  // namespace host
