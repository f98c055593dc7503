// What the host's steps share: limits, times and text, paths, codec names, the GStreamer
// hint, warnings, and finding pins in a graph.
#pragma once
#include <windows.h>
#include <strmif.h>
#include <string>
#include <vector>

#include "com_ptr.h"
#include "host_options.h"
#include "media_type.h"

namespace host {
namespace run {

const LONG kClipWidth = 720, kClipHeight = 480;
const REFERENCE_TIME kClipFrameTime = 333333;  // 30 frames a second
// Sizes no real video has; a header claiming more is damaged or hostile.
const LONG kMaxSide = 16384;

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to);
std::wstring Format(const wchar_t* format, double a, double b = 0, double c = 0);
std::wstring FullPath(const std::wstring& path);
bool IsFolder(const std::wstring& path);
bool Exists(const std::wstring& path);
std::wstring SnapshotPath(const std::wstring& output, LONG frameNumber);
// Where a snapshot of this run goes: beside the output, or after --snapshot-name.
std::wstring SnapshotPathFor(const HostOptions& options, LONG frameNumber);
std::wstring ChainText(const std::vector<FilterStep>& chain);
// A codec's name for messages, from a media subtype's FOURCC.
std::wstring CodecName(const AM_MEDIA_TYPE& mt);
std::wstring GStreamerHint();
// A warning on the error stream, unless -q.
void Warn(const HostOptions& options, const std::wstring& text);
// The first unconnected output pin of any filter in the graph whose first type has this
// major type, with that type.
kf::ComPtr<IPin> FreeOutput(IGraphBuilder* graph, const GUID& major, CMediaType* type);

// The first pin of a filter with this direction for which accept(pin) holds, counted.
template <class Accept>
kf::ComPtr<IPin> FindPinWhere(IBaseFilter* filter, PIN_DIRECTION direction, Accept accept) {
    kf::ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put()))) return {};
    for (;;) {
        kf::ComPtr<IPin> pin;
        if (pins->Next(1, pin.Put(), nullptr) != S_OK) return {};
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction && accept(pin.Get())) return pin;
    }
}

inline kf::ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    return FindPinWhere(filter, direction, [](IPin*) { return true; });
}

}  // namespace run
}  // namespace host
