// Building the graph: the source (the built-in clip, or the file with whatever splitter and
// decoders the system has), each filter of the chain created, added, connected and configured
// from the connected type, the frame sink, and the input's audio into a sink of its own. The
// result is the graph and what the decoded video is.
#include "host_steps.h"

#include <control.h>
#include <dvdmedia.h>
#include <uuids.h>

#include <algorithm>
#include <cmath>

#include "clip_source.h"
#include "flip_settings.h"
#include "host_helpers.h"
#include "stamp_settings.h"
#include "turn_filter.h"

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
    KF_RETURN_FAILURE_IF_FAILED(graph->AddFilter(filter.Get(), L"Built-in clip"), ExitFailed,
                                L"cannot add the built-in clip");
    clip->MakeMediaType(&chain->type);
    chain->tail = kf::ComPtr<IPin>(static_cast<IPin*>(clip->GetPin(0)));
    return {};
}

// The frames on the standard input, from a source of ours.
Status AddStreamSource(const InputInfo& input, Graph* graph, Chain* chain) {
    graph->streamSource = new CStreamSource(input.stream);
    graph->streamSourceFilter = kf::ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(graph->streamSource));
    KF_RETURN_FAILURE_IF_FAILED(graph->builder->AddFilter(graph->streamSourceFilter.Get(), L"Decoded frames"),
                                ExitFailed, L"cannot add the source of the standard input's frames");
    graph->streamSource->MakeMediaType(&chain->type);
    chain->tail = kf::ComPtr<IPin>(static_cast<IPin*>(graph->streamSource->GetPin(0)));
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
    // The container's headers name the codec where the system's splitter names nothing.
    if (const TrackInfo* track = input.Track())
        return {ExitNoDecoder, hr, L"no decoder for " + TrackCodecName(*track) + tail};
    return {ExitInput, hr,
            L"the system finds no video it can decode in " + input.path + L"; " + ErrorText(hr) + GStreamerHint()};
}

// The length from the duration, where the pin upstream of `in` says it. The splitter's duration
// runs to the last time stamp: a file whose times begin at `start` holds that much less.
Length LengthFromDuration(IPin* in, REFERENCE_TIME frameTime, REFERENCE_TIME start) {
    kf::ComPtr<IPin> upstream;
    kf::ComPtr<IMediaSeeking> seeking;
    LONGLONG duration = 0;
    if (frameTime <= 0 || FAILED(in->ConnectedTo(upstream.Put())) || FAILED(upstream.As(seeking)) ||
        FAILED(seeking->GetDuration(&duration)) || duration <= 0)
        return {};
    if (start > 0 && start < duration) duration -= start;
    return {static_cast<LONG>(std::min<LONGLONG>((duration + frameTime / 2) / frameTime, 0x7fffffff)), false};
}

// The filter a pin belongs to.
kf::ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
    PIN_INFO info = {};
    kf::ComPtr<IBaseFilter> owner;
    if (SUCCEEDED(pin->QueryPinInfo(&info))) owner.Attach(info.pFilter);
    return owner;
}

// The video output pins of a filter, in its order, with the picture size each first offers
// (0x0 when its first type says none).
struct VideoPin {
    kf::ComPtr<IPin> pin;
    LONG width = 0, height = 0;
};

std::vector<VideoPin> VideoPins(IBaseFilter* filter) {
    std::vector<VideoPin> pins;
    FindPinWhere(filter, PINDIR_OUTPUT, [&](IPin* p) {
        kf::ComPtr<IEnumMediaTypes> types;
        kf::UniqueMediaType first;
        if (FAILED(p->EnumMediaTypes(types.Put())) || types->Next(1, first.Put(), nullptr) != S_OK || !first ||
            first.Get()->majortype != MEDIATYPE_Video)
            return false;
        VideoPin v;
        v.pin = kf::ComPtr<IPin>(p);
        const AM_MEDIA_TYPE& mt = *first.Get();
        const BITMAPINFOHEADER* bih = nullptr;
        if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
            bih = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
        else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
            bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
        if (bih) v.width = bih->biWidth, v.height = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
        pins.push_back(v);
        return false;  // all of them
    });
    return pins;
}

// The splitter that feeds `in`: the first filter upstream with more than one video output,
// and its pin on the way to `in`; none when no filter up to the source has more than one.
struct Splitter {
    kf::ComPtr<IBaseFilter> filter;
    kf::ComPtr<IPin> feeding;  // its output pin on the way to `in`
    std::vector<VideoPin> pins;
};

Splitter FindSplitter(IPin* in) {
    kf::ComPtr<IPin> down(in);
    for (int depth = 0; depth < 8; ++depth) {
        kf::ComPtr<IPin> up;
        if (FAILED(down->ConnectedTo(up.Put()))) return {};
        const kf::ComPtr<IBaseFilter> filter = OwnerOf(up.Get());
        if (!filter) return {};
        std::vector<VideoPin> pins = VideoPins(filter.Get());
        if (pins.size() > 1) return Splitter{filter, up, std::move(pins)};
        down = FirstPin(filter.Get(), PINDIR_INPUT);
        if (!down) return {};
    }
    return {};
}

// The picture size the container gives the stream to take; 0x0 when it does not say.
std::pair<LONG, LONG> WantedSize(const InputInfo& input) {
    if (const TrackInfo* track = input.Track()) return {track->width, track->height};
    const auto& sizes = input.avi.videoSizes;
    if (input.isAvi && input.videoStream < static_cast<int>(sizes.size()))
        return {sizes[input.videoStream].first, std::abs(sizes[input.videoStream].second)};
    return {0, 0};
}

// The stream to take among a splitter's video pins: the one of the size the container gives
// it, or, where the sizes do not tell (streams of one size, or sizes not said), the n-th in
// the splitter's order; null when there is none. *matches: the pins of the size wanted.
const VideoPin* PickPin(const std::vector<VideoPin>& pins, std::pair<LONG, LONG> want, int n, int* matches) {
    const VideoPin* chosen = nullptr;
    *matches = 0;
    for (const VideoPin& p : pins)
        if (want.first > 0 && p.width == want.first && p.height == want.second) chosen = &p, ++*matches;
    if (*matches == 1) return chosen;
    return n < static_cast<int>(pins.size()) ? &pins[static_cast<size_t>(n)] : nullptr;
}

// A splitter of the same kind as `old`, put in its place afresh on the source that fed it.
Expected<kf::ComPtr<IBaseFilter>> RestartSplitter(IGraphBuilder* graph, kf::ComPtr<IBaseFilter> old,
                                                  const std::wstring& path) {
    const Failure cannot{ExitFailed, E_UNEXPECTED, L"the system's splitter of " + path + L" cannot be started again"};
    kf::ComPtr<IPin> source;
    kf::ComPtr<IPersist> persist;
    CLSID kind = {};
    {
        const kf::ComPtr<IPin> in = FirstPin(old.Get(), PINDIR_INPUT);
        if (!in || FAILED(in->ConnectedTo(source.Put())) || FAILED(old.As(persist)) ||
            FAILED(persist->GetClassID(&kind)))
            return cannot;
    }
    persist.Reset();
    graph->RemoveFilter(old.Get());
    old.Reset();
    kf::ComPtr<IBaseFilter> fresh;
    if (FAILED(CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, fresh.PutVoid())) ||
        FAILED(graph->AddFilter(fresh.Get(), L"Splitter")))
        return cannot;
    const kf::ComPtr<IPin> in = FirstPin(fresh.Get(), PINDIR_INPUT);
    if (!in || FAILED(graph->ConnectDirect(source.Get(), in.Get(), nullptr))) return cannot;
    return fresh;
}

// The splitter offers its streams in an order of its own (the one its decoders came up in,
// not always the file's): the stream to take is found by the size the container gives it,
// and connected to `in` in place of the one the graph chose.
Status TakeVideoStream(const InputInfo& input, IGraphBuilder* graph, IPin* in, Video* video) {
    Splitter splitter = FindSplitter(in);
    const int n = input.videoStream, count = input.videoStreams;
    if (count > 1)
        video->notes.push_back(input.path + L" has " + std::to_wstring(count) + L" video streams; " +
                               (n == 0 ? std::wstring(L"the first is taken (--video-stream N takes another)")
                                       : L"stream " + std::to_wstring(n + 1) + L" is taken"));
    const auto cannotTake = [&](size_t offered) {
        return Failure{ExitNoDecoder, VFW_E_NOT_FOUND,
                       L"the system's splitter offers " + CountText(static_cast<LONGLONG>(offered), L"video stream") +
                           L" of " + input.path + L": --video-stream " + std::to_wstring(n + 1) + L" cannot be taken"};
    };
    if (!splitter.filter) {
        if (n > 0) return cannotTake(1);
        return {};
    }
    const std::pair<LONG, LONG> want = WantedSize(input);
    int matches = 0;
    const VideoPin* chosen = PickPin(splitter.pins, want, n, &matches);
    if (!chosen) return cannotTake(splitter.pins.size());
    if (matches > 1)
        video->notes.push_back(
            L"its video streams have one size, and the system's splitter does not say which "
            L"is which: stream " +
            std::to_wstring(n + 1) + L" in the splitter's order is taken");
    if (chosen->pin.Get() == splitter.feeding.Get()) return {};
    // Take the graph's choice apart back to the splitter, then connect the stream wanted.
    {
        kf::ComPtr<IPin> up;
        in->ConnectedTo(up.Put());
        for (kf::ComPtr<IBaseFilter> f = up ? OwnerOf(up.Get()) : kf::ComPtr<IBaseFilter>();
             f && f.Get() != splitter.filter.Get();) {
            kf::ComPtr<IPin> fin = FirstPin(f.Get(), PINDIR_INPUT), above;
            if (fin) fin->ConnectedTo(above.Put());
            graph->RemoveFilter(f.Get());
            f = above ? OwnerOf(above.Get()) : kf::ComPtr<IBaseFilter>();
        }
    }
    graph->Disconnect(in);
    // Wine's splitter passes a stream other than its first without the stream's first key
    // frame, often enough: the stream then decodes to garbage. It offers the streams in a new
    // order each time it is started, so a splitter of the same kind is put in afresh until
    // the stream wanted is its first. Its pins go with the old splitter: none is held past it.
    splitter.pins.clear();
    splitter.feeding.Reset();
    kf::ComPtr<IBaseFilter> current = std::move(splitter.filter);
    const int kTries = 16;
    for (int attempt = 1;; ++attempt) {
        Expected<kf::ComPtr<IBaseFilter>> fresh = RestartSplitter(graph, std::move(current), input.path);
        KF_RETURN_IF_FAILURE(fresh);
        current = std::move(*fresh);
        const std::vector<VideoPin> pins = VideoPins(current.Get());
        const VideoPin* pick = PickPin(pins, want, n, &matches);
        if (!pick) return cannotTake(pins.size());
        if (pick != &pins[0]) {
            if (attempt < kTries) continue;
            return Failure{ExitNoDecoder, VFW_E_NOT_FOUND,
                           L"the system's splitter does not give video stream " + std::to_wstring(n + 1) + L" of " +
                               input.path + L" first, and under Wine only its first stream is decoded whole"};
        }
        const HRESULT hr = graph->Connect(pick->pin.Get(), in);
        if (FAILED(hr))
            return FailureOf(ExitNoDecoder,
                             L"video stream " + std::to_wstring(n + 1) + L" of " + input.path +
                                 L" cannot be decoded in this system",
                             hr);
        break;
    }
    return {};
}

// An interlaced input that reaches the host as frames made of its fields (at twice its frame
// rate): Wine's video pipeline deinterlaces every interlaced stream, and the fields cannot be
// had back. The stamp then counts those frames; the flip's field modes, which need the
// fields, are refused.
Status CheckFields(const HostOptions& options, const InputInfo& input, const FrameFormat& format, Video* video) {
    const TrackInfo* track = input.Track();
    if (!track || !track->interlaced) return {};
    const REFERENCE_TIME frame = track->frameDuration;
    const bool doubled = frame > 0 && format.frameTime > 0 && std::llabs(2 * format.frameTime - frame) <= frame / 20;
    if (!doubled) return {};
    video->deinterlaced = true;
    for (const FilterStep& step : options.chain)
        if (step.kind == FilterKind::Flip && (step.mode == FlipFieldsVertical || step.mode == FlipFieldsHalfTurn))
            return Failure{ExitNoDecoder, VFW_E_TYPE_NOT_ACCEPTED,
                           std::wstring(L"--flip-mode ") + FlipModeName(step.mode) + L" works on the two fields of " +
                               L"interlaced frames, and the system's decoder deinterlaces " + input.path +
                               L" (under Wine every interlaced stream goes through GStreamer's deinterlacer): no "
                               L"decoder here keeps its fields"};
    video->notes.push_back(input.path + L" is interlaced, and the system's decoder deinterlaces it: the filters get " +
                           Format(L"%.4g", 1e7 / format.frameTime) + L" frames a second, one from each field (" +
                           Format(L"%.4g", 1e7 / frame) +
                           L" interlaced frames a second in the file), and the stamp "
                           L"counts those");
    return {};
}

// The first connection from a file, through whatever the system has, from the stream asked
// for; the decoded video's size checked, and, for a file without an AVI header, its rate and
// length taken from it.
Status ConnectDecoded(const HostOptions& options, const InputInfo& input, IGraphBuilder* graph, Chain* chain, IPin* in,
                      const std::wstring& title, Video* video) {
    chain->decodeFirst = false;
    const HRESULT hr = graph->Connect(chain->tail.Get(), in);
    if (FAILED(hr)) return NoDecoder(input, graph, hr);
    KF_RETURN_IF_FAILURE(TakeVideoStream(input, graph, in, video));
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
        const Length fromDuration = LengthFromDuration(in, format.frameTime, input.media.startTime);
        if (!video->length.exact) video->length = fromDuration;
    }
    KF_RETURN_IF_FAILURE(CheckFields(options, input, format, video));
    return {};
}

// Connects the chain's tail to `in`: directly with the video's type, or, for the first
// connection from a file, through the splitter and decoders.
Status ConnectNext(const HostOptions& options, const InputInfo& input, IGraphBuilder* graph, Chain* chain, IPin* in,
                   const std::wstring& title, Video* video) {
    if (chain->decodeFirst) return ConnectDecoded(options, input, graph, chain, in, title, video);
    KF_RETURN_FAILURE_IF_FAILED(graph->ConnectDirect(chain->tail.Get(), in, &chain->type), ExitFailed,
                                L"cannot connect " + title);
    return {};
}

// One filter of the chain, created by class identifier, added, and its pins found.
Expected<kf::ComPtr<IBaseFilter>> AddFilter(IGraphBuilder* graph, bool stamp, const std::wstring& title) {
    kf::ComPtr<IBaseFilter> filter;
    const HRESULT created = CoCreateInstance(stamp ? CLSID_StampFilter : CLSID_FlipFilter, nullptr,
                                             CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid());
    if (created == REGDB_E_CLASSNOTREG || created == REGDB_E_READREGDB)
        return Failure{ExitNotRegistered, created,
                       title + L" is not registered: register it with regsvr32 " +
                           (stamp ? L"korvane.ax" : L"flip.ax")};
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
    const HRESULT hr = step.kind == FilterKind::Stamp
                           ? SetFormatOn<IStampSettings>(filter, f.width, f.height, step.mode)
                           : SetFormatOn<IFlipSettings>(filter, f.width, f.height, step.mode);
    KF_RETURN_FAILURE_IF_FAILED(hr, ExitFailed, L"cannot configure " + title);
    return {};
}

Status AddFilters(const HostOptions& options, const InputInfo& input, IGraphBuilder* graph, Chain* chain,
                  Video* video) {
    for (const FilterStep& step : options.chain) {
        const bool stamp = step.kind == FilterKind::Stamp;
        const std::wstring title = stamp ? L"the stamp filter (korvane.ax)" : L"the flip filter (flip.ax)";
        const Expected<kf::ComPtr<IBaseFilter>> filter = AddFilter(graph, stamp, title);
        KF_RETURN_IF_FAILURE(filter);
        kf::ComPtr<IPin> in, out;
        KF_RETURN_FAILURE_IF_FAILED((*filter)->FindPin(L"In", in.Put()), ExitFailed, title + L" has no pin \"In\"");
        KF_RETURN_FAILURE_IF_FAILED((*filter)->FindPin(L"Out", out.Put()), ExitFailed, title + L" has no pin \"Out\"");
        KF_RETURN_IF_FAILURE(ConnectNext(options, input, graph, chain, in.Get(), title, video));
        KF_RETURN_IF_FAILURE(Configure(filter->Get(), in.Get(), step, title));
        chain->tail = out;
    }
    return {};
}

// A file that says to show its pictures turned: the turn filter first, so that the filters
// work on the pictures as people see them (the stamp along the bottom).
Status AddTurn(const HostOptions& options, const InputInfo& input, Graph* graph, Chain* chain) {
    const TrackInfo* track = input.Track();
    const int degrees = track ? track->rotation : 0;
    if (degrees == 0) return {};
    if (!options.autorotate) {
        graph->video.notes.push_back(input.path + L" says to show its pictures turned " + std::to_wstring(degrees) +
                                     L" degrees clockwise; --no-autorotate keeps them as stored");
        return {};
    }
    CTurnFilter* turn = new CTurnFilter(degrees);
    graph->turnFilter = kf::ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(turn));
    KF_RETURN_FAILURE_IF_FAILED(graph->builder->AddFilter(graph->turnFilter.Get(), L"Turn"), ExitFailed,
                                L"cannot add the turn filter");
    IPin* in = static_cast<IPin*>(turn->GetPin(0));
    IPin* out = static_cast<IPin*>(turn->GetPin(1));
    if (!in || !out) return Failure{ExitFailed, E_OUTOFMEMORY, L"cannot make the turn filter's pins"};
    KF_RETURN_IF_FAILURE(
        ConnectNext(options, input, graph->builder.Get(), chain, in, L"the turn filter", &graph->video));
    KF_RETURN_FAILURE_IF_FAILED(turn->GetMediaType(0, &chain->type), ExitFailed, L"the turn filter gives no type");
    chain->tail = kf::ComPtr<IPin>(out);
    graph->video.turned = degrees;
    graph->video.notes.push_back(input.path + L" says to show its pictures turned " + std::to_wstring(degrees) +
                                 L" degrees clockwise: they are turned upright before the filters "
                                 L"(--no-autorotate keeps them as stored)");
    return {};
}

// Where each stream's time 0 is. Wine's MP4 splitter gives every sample its time in the
// stream's own media time, before the file's edit list: the edit list's start is taken off
// (an encoder's priming, a decoder's delay), as a player does. Its Matroska splitter gives the
// file's own times, which may begin seconds in (a file made with an offset): both streams
// start from the file's first time stamp, as a player starts them, and stay in step.
StreamStarts StartsOf(const InputInfo& input) {
    StreamStarts starts;
    if (input.media.container == Container::Matroska) {
        starts.video = starts.audio = input.media.startTime;
        return starts;
    }
    if (input.media.container != Container::Mp4) return starts;
    if (const TrackInfo* video = input.Track()) {
        starts.video = video->skip;
        starts.videoLength = video->duration;
    }
    for (const TrackInfo& t : input.media.tracks)
        if (t.kind == TrackInfo::Audio) {
            starts.audio = t.skip;
            break;
        }
    return starts;
}

// The sink at the end of the chain; its connected format is the video's.
Status AddSink(const HostOptions& options, const InputInfo& input, Graph* graph, Chain* chain) {
    HRESULT hr = S_OK;
    graph->videoSink = new CFrameSink(nullptr, &hr);
    graph->videoSinkFilter = kf::ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(graph->videoSink));
    KF_RETURN_FAILURE_IF_FAILED(hr, ExitFailed, L"cannot make the frame sink");
    KF_RETURN_FAILURE_IF_FAILED(graph->builder->AddFilter(graph->videoSinkFilter.Get(), L"Frame sink"), ExitFailed,
                                L"cannot add the frame sink");
    KF_RETURN_IF_FAILURE(ConnectNext(options, input, graph->builder.Get(), chain,
                                     static_cast<IPin*>(graph->videoSink->GetPin(0)), L"the frame sink",
                                     &graph->video));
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
    graph->audio.bytes = graph->audioSink->AudioFormat();
}

}  // namespace

Graph::~Graph() {
    if (!builder) return;
    kf::ComPtr<IMediaControl> control;
    if (SUCCEEDED(builder.As(control))) control->Stop();
}

Expected<Graph> BuildGraph(const HostOptions& options, const InputInfo& input) {
    Graph graph;
    KF_RETURN_FAILURE_IF_FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                                 graph.builder.PutVoid()),
                                ExitFailed, L"the system's filter graph manager is not available");
    graph.video.rate = input.rate.value_or(AviRate{});
    graph.video.length = input.length;
    Chain chain;
    if (input.stream) KF_RETURN_IF_FAILURE(AddStreamSource(input, &graph, &chain));
    else
        KF_RETURN_IF_FAILURE(input.path.empty() ? AddClip(options, graph.builder.Get(), &chain)
                                                : AddFileSource(input.path, graph.builder.Get(), &chain));
    if (!input.path.empty()) KF_RETURN_IF_FAILURE(AddTurn(options, input, &graph, &chain));
    graph.starts = StartsOf(input);
    KF_RETURN_IF_FAILURE(AddFilters(options, input, graph.builder.Get(), &chain, &graph.video));
    KF_RETURN_IF_FAILURE(AddSink(options, input, &graph, &chain));
    const TrackInfo* track = input.Track();
    const AviRate& rate = graph.video.rate;
    if (input.stream && options.keepTiming && IsStream(options)) {
        // Every tick of the stream goes out as it came: a frame, or a tick without one.
        graph.video.keepsTiming = true;
        graph.video.tick = rate;
    } else if (track && track->variableRate && options.keepTiming) {
        graph.video.keepsTiming = true;
        graph.video.tick = AviRate{1000, 1};
    } else if (track && track->variableRate && track->duration > 0 && rate.rate && rate.scale)
        graph.video.outputFrames = static_cast<LONG>(std::min<double>(
            std::floor(track->duration * static_cast<double>(rate.rate) / (10000000.0 * rate.scale) + 0.5),
            0x7fffffff));
    if (!input.path.empty()) AddAudio(options, input, &graph);
    return graph;
}

}  // namespace run
}  // namespace host
