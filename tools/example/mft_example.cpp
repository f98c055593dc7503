// How a Media Foundation application uses the transforms once kfmft.dll is registered: it
// finds the flip transform among the registered video effects, activates it, sets its format
// and mode, and runs one RGB24 frame through it, as a pipeline would (a player adds the same
// IMFTransform to its topology as a transform node). It checks that every row came out
// mirrored. Exit status 0 when it did. Build lines: see the guide (README.md), "The Media
// Foundation example".
#include <windows.h>
#include <initguid.h>  // defines the GUIDs of the headers below, in this file only
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "flip_settings.h"
#include "kfmft.h"

// The flip transform from MFTEnumEx, as an IMFTransform (a topology's transform node must hold
// the transform itself, not its activation object).
static HRESULT FindFlipTransform(IMFTransform** transform) {
    MFT_REGISTER_TYPE_INFO input = {MFMediaType_Video, MFVideoFormat_RGB24};
    IMFActivate** found = nullptr;
    UINT32 count = 0;
    HRESULT hr = MFTEnumEx(MFT_CATEGORY_VIDEO_EFFECT, MFT_ENUM_FLAG_SYNCMFT, &input, nullptr, &found, &count);
    if (FAILED(hr)) return hr;
    hr = REGDB_E_CLASSNOTREG;
    for (UINT32 i = 0; i < count; ++i) {
        GUID clsid = {};
        if (hr == REGDB_E_CLASSNOTREG && SUCCEEDED(found[i]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid)) &&
            clsid == CLSID_FlipTransform)
            hr = found[i]->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(transform));
        found[i]->Release();
    }
    CoTaskMemFree(found);
    return hr;
}

// One frame of width x height RGB24 pixels (rows of width * 3 bytes, bottom-up) through the
// transform, in place: the transform hands on the input's own sample.
static HRESULT MirrorOneFrame(IMFTransform* flip, UINT32 width, UINT32 height) {
    const UINT32 stride = width * 3;  // a multiple of four for the widths used here
    IFlipSettings* settings = nullptr;
    HRESULT hr = flip->QueryInterface(IID_IFlipSettings, reinterpret_cast<void**>(&settings));
    if (FAILED(hr)) return hr;
    settings->SetFormat(width, height, FlipMirror);  // the size of the video it will see
    settings->Release();

    IMFMediaType* type = nullptr;
    if (FAILED(hr = MFCreateMediaType(&type))) return hr;
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB24);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, width, height);
    hr = flip->SetInputType(0, type, 0);
    if (SUCCEEDED(hr)) hr = flip->SetOutputType(0, type, 0);
    type->Release();
    if (FAILED(hr)) return hr;

    std::vector<BYTE> frame(stride * height);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<BYTE>(i * 7 + i / stride);
    IMFMediaBuffer* buffer = nullptr;
    if (FAILED(hr = MFCreateMemoryBuffer(static_cast<DWORD>(frame.size()), &buffer))) return hr;
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    std::memcpy(data, frame.data(), frame.size());
    buffer->Unlock();
    buffer->SetCurrentLength(static_cast<DWORD>(frame.size()));
    IMFSample* sample = nullptr;
    hr = MFCreateSample(&sample);
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer);
    if (SUCCEEDED(hr)) hr = flip->ProcessInput(0, sample, 0);
    MFT_OUTPUT_DATA_BUFFER out = {};
    DWORD status = 0;
    if (SUCCEEDED(hr)) hr = flip->ProcessOutput(0, 1, &out, &status);
    if (out.pSample) out.pSample->Release();  // the input's own sample
    if (out.pEvents) out.pEvents->Release();
    if (SUCCEEDED(hr)) {
        buffer->Lock(&data, nullptr, nullptr);
        for (UINT32 y = 0; y < height && hr == S_OK; ++y)
            for (UINT32 x = 0; x < width && hr == S_OK; ++x)
                if (std::memcmp(data + y * stride + x * 3, frame.data() + y * stride + (width - 1 - x) * 3, 3) != 0)
                    hr = E_UNEXPECTED;
        buffer->Unlock();
    }
    if (sample) sample->Release();
    buffer->Release();
    return hr;
}

int main() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 3;
    HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
    if (SUCCEEDED(hr)) {
        IMFTransform* flip = nullptr;
        hr = FindFlipTransform(&flip);
        if (SUCCEEDED(hr)) {
            hr = MirrorOneFrame(flip, 320, 240);
            flip->Release();
        }
        MFShutdown();
    }
    CoUninitialize();
    std::printf("mft_example: 0x%08lx%s\n", static_cast<unsigned long>(hr),
                hr == S_OK ? ", a 320 x 240 frame mirrored" : "");
    return hr == S_OK ? 0 : 1;
}
