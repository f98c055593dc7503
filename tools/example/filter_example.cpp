// How an application uses the two filters once korvane.ax and flip.ax are registered: it
// builds a graph that plays a video file through the stamp filter and the flip filter into the
// system's Sample Grabber and Null Renderer, configures both filters for the size of the video
// as connected (they do not read it themselves), runs the graph to the end and writes the last
// frame that came out to a BMP file.
//   filter_example VIDEO [OUT.bmp]      (default out.bmp; exit status 0 when the frame is written)
// The video must decode to RGB24 (an uncompressed RGB AVI does; so does any file a decoder on
// the system turns into RGB24). Build lines: see the guide (README.md), "The DirectShow example".
#include <windows.h>
#include <dshow.h>
#include <initguid.h>  // defines the GUIDs of the two headers below (and ours here), in this file only
#include <cstdio>
#include <memory>
#include <vector>
#include "flip_settings.h"
#include "stamp_settings.h"

// The system's Sample Grabber and Null Renderer (qedit.dll). Current Windows SDKs no longer
// ship qedit.h, and mingw-w64's lacks the class identifiers, so they are declared here.
DEFINE_GUID(CLSID_SampleGrabberFilter, 0xC1F400A0, 0x3F08, 0x11D3, 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37);
DEFINE_GUID(CLSID_NullRendererFilter, 0xC1F400A4, 0x3F08, 0x11D3, 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37);
DEFINE_GUID(IID_ISampleGrabberInterface, 0x6B652FFF, 0x11FE, 0x4FCE, 0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7, 0xC7, 0x8F);
struct ISampleGrabberInterface : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetOneShot(BOOL oneShot) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBufferSamples(BOOL buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentBuffer(LONG* size, LONG* buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentSample(IMediaSample** sample) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCallback(IUnknown* callback, LONG whichMethod) = 0;
};

struct Releaser {
    void operator()(IUnknown* p) const { p->Release(); }
};
template <class T>
using Ref = std::unique_ptr<T, Releaser>;

template <class T>
static HRESULT Create(REFCLSID clsid, REFIID iid, Ref<T>& out) {
    T* pointer = nullptr;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&pointer));
    out.reset(pointer);
    return hr;
}

template <class T>
static HRESULT Query(IUnknown* object, REFIID iid, Ref<T>& out) {
    T* pointer = nullptr;
    const HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&pointer));
    out.reset(pointer);
    return hr;
}

// The filter's pin of the given direction (each of ours has one of each).
static HRESULT FindPin(IBaseFilter* filter, PIN_DIRECTION direction, Ref<IPin>& out) {
    IEnumPins* enumPointer = nullptr;
    HRESULT hr = filter->EnumPins(&enumPointer);
    if (FAILED(hr)) return hr;
    Ref<IEnumPins> pins(enumPointer);
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION pinDirection;
        if (SUCCEEDED(pin->QueryDirection(&pinDirection)) && pinDirection == direction) {
            out.reset(pin);
            return S_OK;
        }
        pin->Release();
    }
    return VFW_E_NOT_FOUND;
}

static void FreeType(AM_MEDIA_TYPE& type) {
    CoTaskMemFree(type.pbFormat);
    if (type.pUnk) type.pUnk->Release();
}

// The picture size of the video as connected to the filter's input pin.
static HRESULT ConnectedSize(IBaseFilter* filter, LONG& width, LONG& height) {
    Ref<IPin> input;
    HRESULT hr = FindPin(filter, PINDIR_INPUT, input);
    if (FAILED(hr)) return hr;
    AM_MEDIA_TYPE type = {};
    hr = input->ConnectionMediaType(&type);
    if (FAILED(hr)) return hr;
    if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const BITMAPINFOHEADER& header = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
        width = header.biWidth;
        height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    } else {
        hr = VFW_E_INVALIDMEDIATYPE;
    }
    FreeType(type);
    return hr;
}

static HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
    Ref<IPin> out, in;
    HRESULT hr = FindPin(from, PINDIR_OUTPUT, out);
    if (SUCCEEDED(hr)) hr = FindPin(to, PINDIR_INPUT, in);
    if (SUCCEEDED(hr)) hr = graph->Connect(out.get(), in.get());  // may put in a splitter and a decoder
    return hr;
}

// Writes the frame the grabber holds, with the BITMAPINFOHEADER of its connected type.
static HRESULT WriteFrame(ISampleGrabberInterface* grabber, const wchar_t* path) {
    AM_MEDIA_TYPE type = {};
    HRESULT hr = grabber->GetConnectedMediaType(&type);
    if (FAILED(hr)) return hr;
    BITMAPINFOHEADER header = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
    FreeType(type);
    LONG size = 0;
    hr = grabber->GetCurrentBuffer(&size, nullptr);
    if (FAILED(hr)) return hr;
    std::vector<BYTE> pixels(static_cast<size_t>(size));
    hr = grabber->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(pixels.data()));
    if (FAILED(hr)) return hr;
    header.biSizeImage = static_cast<DWORD>(size);
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof(file) + sizeof(header);
    file.bfSize = file.bfOffBits + static_cast<DWORD>(size);
    FILE* out = _wfopen(path, L"wb");
    if (!out) return E_ACCESSDENIED;
    const bool written = fwrite(&file, sizeof(file), 1, out) == 1 && fwrite(&header, sizeof(header), 1, out) == 1 &&
                         fwrite(pixels.data(), pixels.size(), 1, out) == 1;
    return fclose(out) == 0 && written ? S_OK : E_FAIL;
}

static HRESULT Run(const wchar_t* video, const wchar_t* bmp) {
    Ref<IGraphBuilder> graph;
    HRESULT hr = Create(CLSID_FilterGraph, IID_IGraphBuilder, graph);
    if (FAILED(hr)) return hr;

    // Our two filters, created by class identifier, and their settings interfaces.
    Ref<IBaseFilter> stamp, flip, grabberFilter, renderer, source;
    Ref<IStampSettings> stampSettings;
    Ref<IFlipSettings> flipSettings;
    if (FAILED(hr = Create(CLSID_StampFilter, IID_IBaseFilter, stamp))) return hr;
    if (FAILED(hr = Query(stamp.get(), IID_IStampSettings, stampSettings))) return hr;
    if (FAILED(hr = Create(CLSID_FlipFilter, IID_IBaseFilter, flip))) return hr;
    if (FAILED(hr = Query(flip.get(), IID_IFlipSettings, flipSettings))) return hr;

    // The Sample Grabber keeps a copy of the last frame; the Null Renderer ends the graph.
    Ref<ISampleGrabberInterface> grabber;
    if (FAILED(hr = Create(CLSID_SampleGrabberFilter, IID_IBaseFilter, grabberFilter))) return hr;
    if (FAILED(hr = Query(grabberFilter.get(), IID_ISampleGrabberInterface, grabber))) return hr;
    AM_MEDIA_TYPE rgb24 = {};
    rgb24.majortype = MEDIATYPE_Video;
    rgb24.subtype = MEDIASUBTYPE_RGB24;
    grabber->SetMediaType(&rgb24);
    grabber->SetBufferSamples(TRUE);
    if (FAILED(hr = Create(CLSID_NullRendererFilter, IID_IBaseFilter, renderer))) return hr;

    IBaseFilter* sourcePointer = nullptr;
    if (FAILED(hr = graph->AddSourceFilter(video, L"Source", &sourcePointer))) return hr;
    source.reset(sourcePointer);
    if (FAILED(hr = graph->AddFilter(stamp.get(), L"Korvane"))) return hr;
    if (FAILED(hr = graph->AddFilter(flip.get(), L"Flipping Filter"))) return hr;
    if (FAILED(hr = graph->AddFilter(grabberFilter.get(), L"Sample Grabber"))) return hr;
    if (FAILED(hr = graph->AddFilter(renderer.get(), L"Null Renderer"))) return hr;
    if (FAILED(hr = ConnectFilters(graph.get(), source.get(), stamp.get()))) return hr;
    if (FAILED(hr = ConnectFilters(graph.get(), stamp.get(), flip.get()))) return hr;
    if (FAILED(hr = ConnectFilters(graph.get(), flip.get(), grabberFilter.get()))) return hr;
    if (FAILED(hr = ConnectFilters(graph.get(), grabberFilter.get(), renderer.get()))) return hr;

    // The filters work on the size SetFormat gives them, not on the connected one: tell them the
    // size of the video as connected, before the graph runs. (A filter left at its 720 x 480
    // default scrambles the rows of any other size, and every call still returns S_OK.)
    LONG width = 0, height = 0;
    if (FAILED(hr = ConnectedSize(stamp.get(), width, height))) return hr;
    stampSettings->SetFormat(width, height, StampFrameCount);
    flipSettings->SetFormat(width, height, FlipMirror);

    // No reference clock: the frames go through as fast as the filters take them.
    Ref<IMediaFilter> mediaFilter;
    if (SUCCEEDED(Query(graph.get(), IID_IMediaFilter, mediaFilter))) mediaFilter->SetSyncSource(nullptr);
    Ref<IMediaControl> control;
    Ref<IMediaEvent> events;
    if (FAILED(hr = Query(graph.get(), IID_IMediaControl, control))) return hr;
    if (FAILED(hr = Query(graph.get(), IID_IMediaEvent, events))) return hr;
    if (FAILED(hr = control->Run())) return hr;
    long code = 0;
    hr = events->WaitForCompletion(30000, &code);
    control->Stop();
    if (FAILED(hr)) return hr;
    if (code != EC_COMPLETE) return E_FAIL;
    std::printf("filter_example: %ld x %ld, stamped and mirrored\n", width, height);
    return WriteFrame(grabber.get(), bmp);
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: filter_example VIDEO [OUT.bmp]\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 3;
    const HRESULT hr = Run(argv[1], argc > 2 ? argv[2] : L"out.bmp");
    CoUninitialize();
    std::printf("filter_example: 0x%08lX\n", static_cast<unsigned long>(hr));
    return SUCCEEDED(hr) ? 0 : 1;
}
