// What the host knows of a connected RGB24 video: the picture size, the row order and the
// frame rate, taken from the connected media type.
#pragma once
#include <windows.h>
#include <strmif.h>
#include <cstdint>
#include <string>

namespace host {

struct FrameFormat {
    LONG width = 0;
    LONG height = 0;               // always positive
    bool topDown = false;          // the format's biHeight was negative
    LONG stride = 0;               // bytes from one row to the next, padded to four
    REFERENCE_TIME frameTime = 0;  // 100 ns units; 0 when the type does not say

    // The whole image as a buffer holds it: stride x height, every row with its padding (the
    // biSizeImage of the format; not the frame geometry's FrameBytes, which leaves out the
    // last row's padding).
    size_t ImageSize() const { return static_cast<size_t>(stride) * static_cast<size_t>(height); }
};

// True when mt is uncompressed RGB24 video with a VIDEOINFOHEADER of a usable size; fills
// *format then. Sizes whose frame would not fit in 32 bits are refused.
bool ReadRgb24Format(const AM_MEDIA_TYPE& mt, FrameFormat* format);

// The four characters of a FOURCC code, "?" for any that does not print.
std::wstring FourccText(DWORD fourcc);

// A short description of a video type for messages: "RGB32", "MJPG", "I420", ...
std::wstring DescribeVideoType(const AM_MEDIA_TYPE& mt);

}  // namespace host
