// How an application uses the two filters once korvane.ax and flip.ax are registered
// (regsvr32 korvane.ax flip.ax): create each by class identifier, configure it through its
// settings interface, and add it to a filter graph. Exits 0 when every step succeeds.
#include <windows.h>
#include <dshow.h>
#include <initguid.h>  // defines the GUIDs of the two headers below, in this file only
#include <cstdio>
#include <memory>
#include "flip_settings.h"
#include "stamp_settings.h"

struct Releaser {
    void operator()(IUnknown* p) const { p->Release(); }
};
template <class T>
using Ref = std::unique_ptr<T, Releaser>;

template <class T>
Ref<T> Create(REFCLSID clsid, REFIID iid, HRESULT& hr) {
    T* p = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&p));
    return Ref<T>(p);
}

template <class T>
Ref<T> Query(IUnknown* object, REFIID iid, HRESULT& hr) {
    T* p = nullptr;
    hr = object->QueryInterface(iid, reinterpret_cast<void**>(&p));
    return Ref<T>(p);
}

static HRESULT BuildGraph() {
    HRESULT hr;
    Ref<IGraphBuilder> graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder, hr);
    if (FAILED(hr)) return hr;

    // The stamp filter: a 640 x 480 picture, stamped with a 30 frames a second clock.
    Ref<IBaseFilter> stamp = Create<IBaseFilter>(CLSID_StampFilter, IID_IBaseFilter, hr);
    if (FAILED(hr)) return hr;
    Ref<IStampSettings> stampSettings = Query<IStampSettings>(stamp.get(), IID_IStampSettings, hr);
    if (FAILED(hr)) return hr;
    stampSettings->SetFormat(640, 480, StampClock30);
    if (FAILED(hr = graph->AddFilter(stamp.get(), L"Korvane"))) return hr;

    // The flip filter: the same picture, turned by half a turn.
    Ref<IBaseFilter> flip = Create<IBaseFilter>(CLSID_FlipFilter, IID_IBaseFilter, hr);
    if (FAILED(hr)) return hr;
    Ref<IFlipSettings> flipSettings = Query<IFlipSettings>(flip.get(), IID_IFlipSettings, hr);
    if (FAILED(hr)) return hr;
    flipSettings->SetFormat(640, 480, FlipHalfTurn);
    if (FAILED(hr = graph->AddFilter(flip.get(), L"Flipping Filter"))) return hr;

    // From here: add a source and a renderer, connect the pins (graph->Connect) and run the
    // graph through IMediaControl; both filters take RGB24 video only.
    return S_OK;
}

int main() {
    if (FAILED(CoInitialize(nullptr))) return 2;
    const HRESULT hr = BuildGraph();
    CoUninitialize();
    std::printf("filter_example: 0x%08lX\n", static_cast<unsigned long>(hr));
    return SUCCEEDED(hr) ? 0 : 1;
}
