// The one video type both filters carry: uncompressed 24-bit RGB (MEDIATYPE_Video,
// MEDIASUBTYPE_RGB24, FORMAT_VideoInfo) with a complete VIDEOINFOHEADER of 24 bits a pixel,
// and the size of one picture of it.
#pragma once
#include <windows.h>
#include <strmif.h>
#include <amvideo.h>
#include <uuids.h>
#include <climits>
#include <cstdint>
#include "frame_geometry.h"

namespace kf {

// The type's VIDEOINFOHEADER when it is that type, else nullptr. The format block is read only
// when it is there and long enough.
inline const VIDEOINFOHEADER* Rgb24VideoInfo(const AM_MEDIA_TYPE& mt) {
    if (mt.majortype != MEDIATYPE_Video || mt.subtype != MEDIASUBTYPE_RGB24 || mt.formattype != FORMAT_VideoInfo ||
        !mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER))
        return nullptr;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    return info->bmiHeader.biBitCount == 24 ? info : nullptr;
}

// Bytes one picture of the type needs: biSizeImage, or when that is 0 (as the format allows for
// uncompressed RGB) the padded rows times the height. 0 when neither gives a size that fits a
// buffer size (a LONG).
inline long ImageBytes(const VIDEOINFOHEADER& info) {
    const BITMAPINFOHEADER& bih = info.bmiHeader;
    int64_t bytes = bih.biSizeImage;
    if (bytes == 0 && bih.biWidth > 0) {
        const int64_t rows = bih.biHeight < 0 ? -static_cast<int64_t>(bih.biHeight) : bih.biHeight;
        bytes = static_cast<int64_t>(ComputeStride(bih.biWidth, bih.biBitCount)) * rows;
    }
    return bytes > 0 && bytes <= LONG_MAX ? static_cast<long>(bytes) : 0;
}

}  // namespace kf
