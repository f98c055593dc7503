// The transforms' cost per frame against the DirectShow filters', in one process under Wine,
// single thread: the real modules loaded from beside this program (kfmft.dll, korvane.ax,
// flip.ax). A transform's frame is ProcessInput and ProcessOutput of one sample of the
// platform's memory buffer, RGB24 and RGB32, bottom-up; a filter's frame is Receive on its
// input pin in a paused graph (test source -> filter -> null sink) sharing the system
// allocator, as the stamp benchmark does. Prints "KFBENCH <key> <microseconds>" lines, the
// ratio of each transform to its filter as "KFBENCH <key> ratio <x>".
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <strmif.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "flip_settings.h"
#include "frame_geometry.h"
#include "harness.h"
#include "kfmft.h"
#include "stamp_settings.h"
#include "transform_module.h"

namespace {

struct Size {
    int32_t width, height;
};
constexpr Size kSizes[] = {{1920, 1080}, {720, 480}};
constexpr int kBatches = 15;
constexpr int kPerBatch = 100;

struct Effect {
    const char* name;
    bool stamp;
    LONG mode;
};
constexpr Effect kEffects[] = {{"stamp feet72", true, StampFeet72},
                               {"flip mirror", false, FlipMirror},
                               {"flip vertical", false, FlipVertical},
                               {"flip half turn", false, FlipHalfTurn}};

std::string Key(const Size& s, const Effect& e, const char* path) {
    return std::string("mft/") + kfbench::Arch() + "/" + std::to_string(s.width) + "x" + std::to_string(s.height) +
           "/" + e.name + "/" + path;
}

using mfttest::TransformModule;

// ProcessInput and ProcessOutput of one sample, the transform set to the effect, per frame.
HRESULT MeasureTransform(const TransformModule& module, const Size& size, const Effect& e, int pixelBytes,
                         double& perFrame) {
    kf::ComPtr<IMFTransform> t;
    KF_RETURN_IF_FAILED(module.Create(e.stamp ? CLSID_StampTransform : CLSID_FlipTransform, t));
    const int32_t stride = kf::ComputeStride(size.width, 8 * pixelBytes);
    kf::ComPtr<IMFMediaType> type;
    KF_RETURN_IF_FAILED(MFCreateMediaType(type.Put()));
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, pixelBytes == 4 ? MFVideoFormat_RGB32 : MFVideoFormat_RGB24);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, size.width, size.height);
    type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-stride));
    KF_RETURN_IF_FAILED(t->SetInputType(0, type.Get(), 0));
    KF_RETURN_IF_FAILED(t->SetOutputType(0, type.Get(), 0));
    kf::ComPtr<IFlipSettings> settings;  // both settings interfaces: IUnknown and SetFormat
    KF_RETURN_IF_FAILED(t->QueryInterface(e.stamp ? IID_IStampSettings : IID_IFlipSettings, settings.PutVoid()));
    settings->SetFormat(size.width, size.height, e.mode);

    const DWORD bytes = static_cast<DWORD>(stride) * size.height;
    kf::ComPtr<IMFMediaBuffer> buffer;
    KF_RETURN_IF_FAILED(MFCreateMemoryBuffer(bytes, buffer.Put()));
    BYTE* data = nullptr;
    KF_RETURN_IF_FAILED(buffer->Lock(&data, nullptr, nullptr));
    kfbench::FillPattern(data, bytes);
    const std::vector<BYTE> before(data, data + bytes);
    buffer->Unlock();
    buffer->SetCurrentLength(bytes);
    kf::ComPtr<IMFSample> sample;
    KF_RETURN_IF_FAILED(MFCreateSample(sample.Put()));
    KF_RETURN_IF_FAILED(sample->AddBuffer(buffer.Get()));
    t->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);

    HRESULT result = S_OK;
    auto frame = [&] {
        HRESULT hr = t->ProcessInput(0, sample.Get(), 0);
        MFT_OUTPUT_DATA_BUFFER out = {};
        DWORD status = 0;
        if (SUCCEEDED(hr)) hr = t->ProcessOutput(0, 1, &out, &status);
        if (out.pSample) out.pSample->Release();
        if (hr != S_OK && result == S_OK) result = FAILED(hr) ? hr : E_FAIL;
    };
    perFrame = kfbench::MedianPerCall(kBatches, kPerBatch, frame);
    frame();  // an odd number of flips in all: the frame must be flipped
    KF_RETURN_IF_FAILED(result);
    KF_RETURN_IF_FAILED(buffer->Lock(&data, nullptr, nullptr));
    const bool changed = std::memcmp(before.data(), data, bytes) != 0;
    buffer->Unlock();
    return changed ? S_OK : E_UNEXPECTED;
}

// Receive on the filter's input pin, the filter set to the effect, per frame.
HRESULT MeasureFilter(const kfbench::FilterModule& module, const Size& size, const Effect& e, double& perFrame) {
    kf::ComPtr<IBaseFilter> filter;
    if (e.stamp)
        KF_RETURN_IF_FAILED(kfbench::CreateConfigured<IStampSettings>(module, CLSID_StampFilter, size.width,
                                                                      size.height, e.mode, filter));
    else
        KF_RETURN_IF_FAILED(kfbench::CreateConfigured<IFlipSettings>(module, CLSID_FlipFilter, size.width, size.height,
                                                                     e.mode, filter));
    kfbench::ReceiveRig rig;
    KF_RETURN_IF_FAILED(rig.Build(filter.Get(), size.width, size.height, kf::ComputeStride(size.width) * size.height));
    KF_RETURN_IF_FAILED(rig.Measure(kBatches, kPerBatch, perFrame));
    if (rig.SamplesReceived() != (kBatches + 1) * kPerBatch) return E_UNEXPECTED;
    return rig.Stop();
}

}  // namespace

int main() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return kfbench::Fail("CoInitializeEx", E_FAIL);
    if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) return kfbench::Fail("MFStartup", E_FAIL);
    int status = 0;
    {
        const TransformModule transforms;
        const kfbench::FilterModule korvane(L"korvane.ax");
        const kfbench::FilterModule flip(L"flip.ax");
        for (const Size& size : kSizes) {
            for (const Effect& e : kEffects) {
                double filter = 0, rgb24 = 0, rgb32 = 0;
                HRESULT hr = MeasureFilter(e.stamp ? korvane : flip, size, e, filter);
                if (FAILED(hr)) status = kfbench::Fail(Key(size, e, "filter").c_str(), hr);
                hr = MeasureTransform(transforms, size, e, 3, rgb24);
                if (FAILED(hr)) status = kfbench::Fail(Key(size, e, "transform RGB24").c_str(), hr);
                hr = MeasureTransform(transforms, size, e, 4, rgb32);
                if (FAILED(hr)) status = kfbench::Fail(Key(size, e, "transform RGB32").c_str(), hr);
                kfbench::Report(Key(size, e, "filter Receive"), filter, "us");
                kfbench::Report(Key(size, e, "transform RGB24"), rgb24, "us");
                kfbench::Report(Key(size, e, "transform RGB32"), rgb32, "us");
                if (filter > 0) {
                    std::printf("KFINFO %s ratio %.2f\n", Key(size, e, "transform RGB24 / filter").c_str(),
                                rgb24 / filter);
                    std::printf("KFINFO %s ratio %.2f\n", Key(size, e, "transform RGB32 / filter").c_str(),
                                rgb32 / filter);
                }
            }
        }
    }
    MFShutdown();
    CoUninitialize();
    return status;
}
