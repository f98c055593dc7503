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

// Creates the filter of clsid, sets its format through its settings interface and adds it to
// the graph under the given name.
template <class Settings>
HRESULT AddConfiguredFilter(IGraphBuilder* graph, REFCLSID clsid, REFIID settingsIid,
                            const wchar_t* name, LONG width, LONG height, LONG mode) {
    IBaseFilter* filterPointer = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&filterPointer));
    if (FAILED(hr)) return hr;
    Ref<IBaseFilter> filter(filterPointer);

    Settings* settingsPointer = nullptr;
    hr = filter->QueryInterface(settingsIid, reinterpret_cast<void**>(&settingsPointer));
    if (FAILED(hr)) return hr;
    Ref<Settings> settings(settingsPointer);
    settings->SetFormat(width, height, mode);  // the size of the video that will be connected

    return graph->AddFilter(filter.get(), name);
}

static HRESULT BuildGraph() {
    IGraphBuilder* graphPointer = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, reinterpret_cast<void**>(&graphPointer));
    if (FAILED(hr)) return hr;
    Ref<IGraphBuilder> graph(graphPointer);

    // A 640 x 480 picture, stamped with a 30 frames a second clock, then turned half a turn.
    hr = AddConfiguredFilter<IStampSettings>(graph.get(), CLSID_StampFilter, IID_IStampSettings,
                                             L"Korvane", 640, 480, StampClock30);
    if (FAILED(hr)) return hr;
    hr = AddConfiguredFilter<IFlipSettings>(graph.get(), CLSID_FlipFilter, IID_IFlipSettings,
                                            L"Flipping Filter", 640, 480, FlipHalfTurn);
    if (FAILED(hr)) return hr;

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
