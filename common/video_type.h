// The one video type both filters carry: uncompressed 24-bit RGB (MEDIATYPE_Video,
// MEDIASUBTYPE_RGB24, FORMAT_VideoInfo) with a complete VIDEOINFOHEADER of 24 bits a pixel.
#pragma once
#include <windows.h>
#include <strmif.h>
#include <amvideo.h>
#include <uuids.h>

namespace kf {

// The type's VIDEOINFOHEADER when it is that type, else nullptr. The format block is read only
// when it is there and long enough.
inline const VIDEOINFOHEADER* Rgb24VideoInfo(const AM_MEDIA_TYPE& mt) {
    if (mt.majortype != MEDIATYPE_Video || mt.subtype != MEDIASUBTYPE_RGB24 ||
        mt.formattype != FORMAT_VideoInfo || !mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER))
        return nullptr;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    return info->bmiHeader.biBitCount == 24 ? info : nullptr;
}

}  // namespace kf
