// Building the graph: the source (the built-in clip, or the file with whatever splitter and
// decoders the system has), each filter of the chain created, added, connected and configured
// from the connected type, the frame sink, and the input's audio into a sink of its own. The
// result is the graph and what the decoded video is.
#include "host_steps.h"

#include <control.h>
#include <uuids.h>

#include <algorithm>

#include "clip_source.h"
#include "flip_settings.h"
#include "host_helpers.h"
#include "stamp_settings.h"

namespace host {
namespace run {
namespace {

// Where the chain has got to while it is built: the output pin the next filter connects to.
struct Chain {
    kf::ComPtr<IPin> tail;
    bool decodeFirst = false;  // the next connection finds the splitter and decoders (a file)
    CMediaType type;           // the video's type once connected
};

// The two filters' settings interfaces have the one method in common.
template <class Settings>
HRESULT SetFormatOn(IBaseFilter* filter, LONG width, LONG height, LONG mode) {
    kf::ComPtr<Settings> settings;
    KF_RETURN_IF_FAILED(filter->QueryInterface(__uuidof(Settings), settings.PutVoid()));
    return settings->SetFormat(width, height, mode);
}

Status AddClip(const HostOptions& options, IGraphBuilder* graph, Chain* chain) {
    HRESULT hr = S_OK;
    CClipSource* clip = new CClipSource(kClipWidth, kClipHeight, options.clipFrames, kClipFrameTime, &hr);
    kf::ComPtr<IBaseFilter> filter(static_cast<IBaseFilter*>(clip));
    KF_RETURN_FAILURE_IF_FAILED(hr, ExitFailed, L"cannot make the built-in clip");
    KF_RETURN_FAILURE_IF_FAILED(graph->AddFilter(filter.Get(), L"Built-in clip"), ExitFailed, L"cannot add the built-in clip");
    clip->MakeMediaType(&chain->type);
    chain->tail = kf::ComPtr<IPin>(static_cast<IPin*>(clip->GetPin(0)));
    return {};
}

// The system picks the source for the file; the first connection then finds the splitter and
// the decoders that give the first filter RGB24.
Status AddFileSource(const std::wstring& path, IGraphBuilder* graph, Chain* chain) {
    kf::ComPtr<IBaseFilter> source;
    const HRESULT added = graph->AddSourceFilter(path.c_str(), L"Source", source.Put());
    if (FAILED(added))
        return Failure{ExitInput, added,
                       L"the system cannot open " + path + L" as a video: " + ErrorText(added) + GStreamerHint()};
    chain->tail = FirstPin(source.Get(), PINDIR_OUTPUT);
    if (!chain->tail) return Failure{ExitFailed, E_UNEXPECTED, L"the system's source for " + path + L" has no output"};
    chain->decodeFirst = true;
    return {};
}

// Why the system could not decode the file, as precisely as the graph lets us say.
Failure NoDecoder(const InputInfo& input, IGraphBuilder* graph, HRESULT hr) {
    const std::wstring tail = L" video in this system: " + input.path + L"; " + ErrorText(hr) + GStreamerHint();
    CMediaType video;
    if (input.isAvi) {
        // The header names the codec even where no splitter gets as far as offering it.
        video.subtype.Data1 = input.avi.compression;
        const std::wstring codec = input.avi.Uncompressed()
                                       ? L"uncompressed " + std::to_wstring(input.avi.bitCount) + L"-bit RGB"
                                       : CodecName(video);
        return {ExitNoDecoder, hr, L"no decoder for " + codec + tail};
    }
    if (FreeOutput(graph, MEDIATYPE_Video, &video))
        return {ExitNoDecoder, hr, L"no decoder for " + CodecName(video) + tail};
    return {ExitInput, hr,
            L"the system finds no video it can decode in " + input.path + L"; " + ErrorText(hr) + GStreamerHint()};
}

// The length from the duration, where the pin upstream of `in` says it.
Length LengthFromDuration(IPin* in, REFERENCE_TIME frameTime) {
    kf::ComPtr<IPin> upstream;
    kf::ComPtr<IMediaSeeking> seeking;
    LONGLONG duration = 0;
    if (frameTime <= 0 || FAILED(in->ConnectedTo(upstream.Put())) || FAILED(upstream.As(seeking)) ||
        FAILED(seeking->GetDuration(&duration)) || duration <= 0)
        return {};
    return {static_cast<LONG>(std::min<LONGLONG>((duration + frameTime / 2) / frameTime, 0x7fffffff)), false};
}

// The first connection from a file, through whatever the system has; the decoded video's
// size checked, and, for a file without an AVI header, its rate and length taken from it.
Status ConnectDecoded(const InputInfo& input, IGraphBuilder* graph, Chain* chain, IPin* in, const std::wstring& title,
                      Video* video) {
    chain->decodeFirst = false;
    const HRESULT hr = graph->Connect(chain->tail.Get(), in);
    if (FAILED(hr)) return NoDecoder(input, graph, hr);
    FrameFormat format;
    if (FAILED(in->ConnectionMediaType(&chain->type)) || !ReadRgb24Format(chain->type, &format))
        return Failure{ExitFailed, VFW_E_TYPE_NOT_ACCEPTED, title + L" connected with a type that is not RGB24"};
    if (format.width > kMaxSide || format.height > kMaxSide)
        return Failure{ExitInput, VFW_E_INVALID_FILE_FORMAT,
                       input.path + L": the decoded pictures are " + std::to_wstring(format.width) + L"x" +
                           std::to_wstring(format.height) + L", more than the " + std::to_wstring(kMaxSide) + L"x" +
                           std::to_wstring(kMaxSide) + L" this host takes"};
    if (!input.isAvi) {
        video->rate = RateForFrameTime(format.frameTime);
        video->length = LengthFromDuration(in, format.frameTime);
    }
    return {};
}

// Connects the chain's tail to `in`: directly with the video's type, or, for the first
// connection from a file, through the splitter and decoders.
Status ConnectNext(const InputInfo& input, IGraphBuilder* graph, Chain* chain, IPin* in, const std::wstring& title,
                   Video* video) {
    if (chain->decodeFirst) return ConnectDecoded(input, graph, chain, in, title, video);
    KF_RETURN_FAILURE_IF_FAILED(graph->ConnectDirect(chain->tail.Get(), in, &chain->type), ExitFailed,
                                L"cannot connect " + title);
    return {};
}

// One filter of the chain, created by class identifier, added, and its pins found.
Expected<kf::ComPtr<IBaseFilter>> AddFilter(IGraphBuilder* graph, bool stamp, const std::wstring& title) {
    kf::ComPtr<IBaseFilter> filter;
    const HRESULT created = CoCreateInstance(stamp ? CLSID_StampFilter : CLSID_FlipFilter, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IBaseFilter, filter.PutVoid());
    if (created == REGDB_E_CLASSNOTREG || created == REGDB_E_READREGDB)
        return Failure{ExitNotRegistered, created,
                       title + L" is not registered: register it with regsvr32 " + (stamp ? L"korvane.ax" : L"flip.ax")};
    if (FAILED(created)) return FailureOf(ExitNotRegistered, L"cannot create " + title, created);
    KF_RETURN_FAILURE_IF_FAILED(graph->AddFilter(filter.Get(), stamp ? L"Korvane" : L"Flipping Filter"), ExitFailed,
                                L"cannot add " + title);
    return filter;
}

// The filters never read the size from the format: each is told the connected one.
Status Configure(IBaseFilter* filter, IPin* in, const FilterStep& step, const std::wstring& title) {
    CMediaType connected;
    KF_RETURN_FAILURE_IF_FAILED(in->ConnectionMediaType(&connected), ExitFailed, title + L" gives no media type");
    FrameFormat f;
    if (!ReadRgb24Format(connected, &f))
        return Failure{ExitFailed, VFW_E_TYPE_NOT_ACCEPTED, title + L" connected with a type that is not RGB24"};
    const HRESULT hr = step.kind == FilterKind::Stamp ? SetFormatOn<IStampSettings>(filter, f.width, f.height, step.mode)
                                                      : SetFormatOn<IFlipSettings>(filter, f.width, f.height, step.mode);
    KF_RETURN_FAILURE_IF_FAILED(hr, ExitFailed, L"cannot configure " + title);
    return {};
}

Status AddFilters(const HostOptions& options, const InputInfo& input, IGraphBuilder* graph, Chain* chain, Video* video) {
    for (const FilterStep& step : options.chain) {
        const bool stamp = step.kind == FilterKind::Stamp;
        const std::wstring title = stamp ? L"the stamp filter (korvane.ax)" : L"the flip filter (flip.ax)";
        const Expected<kf::ComPtr<IBaseFilter>> filter = AddFilter(graph, stamp, title);
        KF_RETURN_IF_FAILURE(filter);
        kf::ComPtr<IPin> in, out;
        KF_RETURN_FAILURE_IF_FAILED((*filter)->FindPin(L"In", in.Put()), ExitFailed, title + L" has no pin \"In\"");
        KF_RETURN_FAILURE_IF_FAILED((*filter)->FindPin(L"Out", out.Put()), ExitFailed, title + L" has no pin \"Out\"");
        KF_RETURN_IF_FAILURE(ConnectNext(input, graph, chain, in.Get(), title, video));
        KF_RETURN_IF_FAILURE(Configure(filter->Get(), in.Get(), step, title));
        chain->tail = out;
    }
    return {};
}

// The sink at the end of the chain; its connected format is the video's.
Status AddSink(const InputInfo& input, Graph* graph, Chain* chain) {
    HRESULT hr = S_OK;
    graph->videoSink = new CFrameSink(nullptr, &hr);
    graph->videoSinkFilter = kf::ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(graph->videoSink));
    KF_RETURN_FAILURE_IF_FAILED(hr, ExitFailed, L"cannot make the frame sink");
    KF_RETURN_FAILURE_IF_FAILED(graph->builder->AddFilter(graph->videoSinkFilter.Get(), L"Frame sink"), ExitFailed,
                                L"cannot add the frame sink");
    KF_RETURN_IF_FAILURE(ConnectNext(input, graph->builder.Get(), chain,
                                     static_cast<IPin*>(graph->videoSink->GetPin(0)), L"the frame sink", &graph->video));
    graph->video.format = graph->videoSink->Format();
    return {};
}

void DropAudio(Graph* graph) {
    graph->builder->RemoveFilter(graph->audioSinkFilter.Get());
    graph->audioSink = nullptr;
    graph->audioSinkFilter.Reset();
}

// The input's audio, decoded to PCM by whatever the system has, into a sink of its own. Audio
// that cannot be kept is told and left out: it never fails the run.
void AddAudio(const HostOptions& options, const InputInfo& input, Graph* graph) {
    CMediaType audioType;
    const kf::ComPtr<IPin> audio = FreeOutput(graph->builder.Get(), MEDIATYPE_Audio, &audioType);
    if (!audio) {
        if (input.isAvi && input.avi.audioStreams > 0)
            Warn(options, L"the audio of " + input.path + L" is not kept: no splitter offers it");
        return;
    }
    if (!options.keepAudio) return;
    HRESULT hr = S_OK;
    graph->audioSink = new CFrameSink(nullptr, &hr, true);
    graph->audioSinkFilter = kf::ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(graph->audioSink));
    if (FAILED(hr) || FAILED(graph->builder->AddFilter(graph->audioSinkFilter.Get(), L"Audio sink"))) {
        DropAudio(graph);
        Warn(options, L"the audio is not kept: cannot make its sink");
        return;
    }
    const HRESULT connected = graph->builder->Connect(audio.Get(), static_cast<IPin*>(graph->audioSink->GetPin(0)));
    if (FAILED(connected)) {
        DropAudio(graph);
        Warn(options, L"the audio (" + FourccText(audioType.subtype.Data1) +
                          L") is not kept: the system has no decoder that gives PCM for it; " + ErrorText(connected));
        return;
    }
    graph->audio = *reinterpret_cast<const WAVEFORMATEX*>(graph->audioSink->AudioFormat().data());
}

}  // namespace

Graph::~Graph() {
    if (!builder) return;
    kf::ComPtr<IMediaControl> control;
    if (SUCCEEDED(builder.As(control))) control->Stop();
}

Expected<Graph> BuildGraph(const HostOptions& options, const InputInfo& input) {
    Graph graph;
    KF_RETURN_FAILURE_IF_FAILED(
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.builder.PutVoid()),
        ExitFailed, L"the system's filter graph manager is not available");
    graph.video.rate = input.rate.value_or(AviRate{});
    graph.video.length = input.length;
    Chain chain;
    KF_RETURN_IF_FAILURE(input.path.empty() ? AddClip(options, graph.builder.Get(), &chain)
                                            : AddFileSource(input.path, graph.builder.Get(), &chain));
    KF_RETURN_IF_FAILURE(AddFilters(options, input, graph.builder.Get(), &chain, &graph.video));
    KF_RETURN_IF_FAILURE(AddSink(input, &graph, &chain));
    if (!input.path.empty()) AddAudio(options, input, &graph);
    return graph;
}

}  // namespace run
}  // namespace host
