// PNG encoding through WIC: an encoder on a file stream, one frame, written row by row from
// the top of the picture (PNG's order) whatever the frame's row order.
#include "png_writer.h"

#include <wincodec.h>

#include "com_ptr.h"

namespace host {

HRESULT WritePng(const PendingFile& file, const FrameFormat& format, const BYTE* frame, std::wstring* error) {
    const std::wstring& path = file.TempPath();
    auto fail = [&](const wchar_t* what, HRESULT hr) {
        *error = std::wstring(L"cannot write the PNG file ") + file.FinalPath() + L" (" + what + L"): " + ErrorText(hr);
        return hr;
    };
    kf::ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  factory.PutVoid());
    if (FAILED(hr)) return fail(L"no imaging factory", hr);
    kf::ComPtr<IWICStream> stream;
    if (FAILED(hr = factory->CreateStream(stream.Put()))) return fail(L"stream", hr);
    if (FAILED(hr = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE))) return fail(L"create", hr);
    kf::ComPtr<IWICBitmapEncoder> encoder;
    if (FAILED(hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Put())))
        return fail(L"no PNG encoder", hr);
    if (FAILED(hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache))) return fail(L"encoder", hr);
    kf::ComPtr<IWICBitmapFrameEncode> picture;
    if (FAILED(hr = encoder->CreateNewFrame(picture.Put(), nullptr))) return fail(L"frame", hr);
    if (FAILED(hr = picture->Initialize(nullptr))) return fail(L"frame", hr);
    if (FAILED(hr = picture->SetSize(static_cast<UINT>(format.width), static_cast<UINT>(format.height))))
        return fail(L"size", hr);
    WICPixelFormatGUID pixels = GUID_WICPixelFormat24bppBGR;
    if (FAILED(hr = picture->SetPixelFormat(&pixels))) return fail(L"pixel format", hr);
    if (pixels != GUID_WICPixelFormat24bppBGR) return fail(L"the encoder refuses 24-bit BGR", E_FAIL);
    const UINT stride = static_cast<UINT>(format.stride);
    for (LONG y = 0; y < format.height; ++y) {  // y from the top of the picture
        const LONG row = format.topDown ? y : format.height - 1 - y;
        BYTE* data = const_cast<BYTE*>(frame) + static_cast<size_t>(row) * stride;
        if (FAILED(hr = picture->WritePixels(1, stride, stride, data))) return fail(L"pixels", hr);
    }
    if (FAILED(hr = picture->Commit())) return fail(L"frame commit", hr);
    if (FAILED(hr = encoder->Commit())) return fail(L"commit", hr);
    return S_OK;
}

}  // namespace host
