// PNG encoding through WIC: an encoder on a file stream, one frame, written row by row from
// the top of the picture (PNG's order) whatever the frame's row order.
#include "png_writer.h"

#include <wincodec.h>

#include "com_ptr.h"

namespace host {
namespace {

// The rows from the top of the picture.
HRESULT WriteRows(IWICBitmapFrameEncode* picture, const FrameFormat& format, const BYTE* frame) {
    const UINT stride = static_cast<UINT>(format.stride);
    for (LONG y = 0; y < format.height; ++y) {
        // WIC takes the rows from the top down. In a bottom-up frame of height 1080 the top row is
        // stored last, so y = 0 reads row 1079 and y = 1079 reads row 0.
        const LONG row = format.topDown ? y : format.height - 1 - y;
        // WritePixels takes a non-const pointer, hence the cast. The offset is computed in size_t
        // so that it is not limited to 32 bits on a 64-bit build.
        BYTE* data = const_cast<BYTE*>(frame) + static_cast<size_t>(row) * stride;
        KF_RETURN_IF_FAILED(picture->WritePixels(1, stride, stride, data));
    }
    return S_OK;
}

// *stage says how far it got, for the message.
HRESULT Encode(const std::wstring& path, const FrameFormat& format, const BYTE* frame, const wchar_t** stage) {
    // Each stage text is set before the call it describes, so when a macro returns early *stage
    // already names the step that failed.
    kf::ComPtr<IWICImagingFactory> factory;
    *stage = L"no imaging factory";
    KF_RETURN_IF_FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                         factory.PutVoid()));
    kf::ComPtr<IWICStream> stream;
    *stage = L"stream";
    KF_RETURN_IF_FAILED(factory->CreateStream(stream.Put()));
    *stage = L"create";
    KF_RETURN_IF_FAILED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE));
    kf::ComPtr<IWICBitmapEncoder> encoder;
    *stage = L"no PNG encoder";
    KF_RETURN_IF_FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Put()));
    *stage = L"encoder";
    KF_RETURN_IF_FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache));
    kf::ComPtr<IWICBitmapFrameEncode> picture;
    *stage = L"frame";
    KF_RETURN_IF_FAILED(encoder->CreateNewFrame(picture.Put(), nullptr));
    KF_RETURN_IF_FAILED(picture->Initialize(nullptr));
    *stage = L"size";
    KF_RETURN_IF_FAILED(picture->SetSize(static_cast<UINT>(format.width), static_cast<UINT>(format.height)));
    WICPixelFormatGUID pixels = GUID_WICPixelFormat24bppBGR;
    *stage = L"pixel format";
    KF_RETURN_IF_FAILED(picture->SetPixelFormat(&pixels));
    *stage = L"the encoder refuses 24-bit BGR";
    // SetPixelFormat may succeed and yet put another format, the nearest it supports, into its
    // argument. Rows written after that would be read with the wrong layout, so a changed value
    // counts as a failure.
    if (pixels != GUID_WICPixelFormat24bppBGR) return E_FAIL;
    *stage = L"pixels";
    KF_RETURN_IF_FAILED(WriteRows(picture.Get(), format, frame));
    *stage = L"frame commit";
    // The frame has to be committed before the encoder, whose own Commit completes the file.
    KF_RETURN_IF_FAILED(picture->Commit());
    *stage = L"commit";
    return encoder->Commit();
}

}  // namespace

Status WritePng(const PendingFile& file, const FrameFormat& format, const BYTE* frame) {
    const wchar_t* stage = L"";
    // Encode opens the temporary file by name, not through the PendingFile's handle. Create shares
    // that handle for reading only, so it must be closed before this call or the open for writing
    // fails.
    const HRESULT hr = Encode(file.TempPath(), format, frame, &stage);
    if (SUCCEEDED(hr)) return {};
    return FailureOf(ExitFailed, L"cannot write the PNG file " + file.FinalPath() + L" (" + stage + L")", hr);
}

}  // namespace host
