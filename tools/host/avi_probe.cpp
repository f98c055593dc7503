// Reading the video stream format of an AVI file with AVIFile.
#include "avi_probe.h"

#include <vfw.h>

#include <vector>

#include "frame_format.h"

namespace host {
namespace {

// Owns what AVIFileInit, AVIFileOpen and AVIFileGetStream hand out.
struct AviReadSession {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    AviReadSession() { AVIFileInit(); }
    ~AviReadSession() {
        if (stream) AVIStreamRelease(stream);
        if (file) AVIFileRelease(file);
        AVIFileExit();
    }
};

}  // namespace

AviVideo ProbeAviVideo(const std::wstring& path, std::wstring* description) {
    AviReadSession avi;
    CLSID handler = CLSID_AVIFile;
    if (FAILED(AVIFileOpenW(&avi.file, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, &handler))) {
        avi.file = nullptr;
        return AviVideo::Unknown;
    }
    if (FAILED(AVIFileGetStream(avi.file, &avi.stream, streamtypeVIDEO, 0))) {
        avi.stream = nullptr;
        return AviVideo::None;
    }
    LONG size = 0;
    if (FAILED(AVIStreamReadFormat(avi.stream, 0, nullptr, &size)) || size < static_cast<LONG>(sizeof(BITMAPINFOHEADER)))
        return AviVideo::Unknown;
    std::vector<BYTE> format(static_cast<size_t>(size));
    if (FAILED(AVIStreamReadFormat(avi.stream, 0, format.data(), &size))) return AviVideo::Unknown;
    const BITMAPINFOHEADER* bih = reinterpret_cast<const BITMAPINFOHEADER*>(format.data());
    if (bih->biCompression == BI_RGB && bih->biBitCount == 24) return AviVideo::Rgb24;
    if (bih->biCompression == BI_RGB || bih->biCompression == BI_BITFIELDS)
        *description = L"uncompressed " + std::to_wstring(bih->biBitCount) + L"-bit RGB";
    else
        *description = FourccText(bih->biCompression);
    return AviVideo::Other;
}

}  // namespace host
