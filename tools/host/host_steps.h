// The host's run as steps that hand each other values (host_run.cpp calls them in order):
//
//   CheckOutputs   (host_outputs.cpp)  the outputs may be written: Status
//   ProbeInput     (host_probe.cpp)    what the input is, from its own header: InputInfo
//   BuildGraph     (host_graph.cpp)    the graph, and what the decoded video is: Graph
//   MakePlan       (host_plan.cpp)     the piece to write and the snapshots to take: Plan
//   OpenOutput     (host_outputs.cpp)  where the frames go: a VideoOutput (the AVI file)
//   StreamVideo    (host_stream.cpp)   what was streamed: Streamed
//   CheckComplete  (host_stream.cpp)   whether the input held what it promised
//   CommitOutputs  (host_outputs.cpp)  where everything went: the paths written
//
// Each step takes what it needs as arguments and returns its value or the Failure that
// stopped it; RunHost prints a failure once and returns its exit status.
#pragma once
#include <windows.h>
#include <mmreg.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "avi_probe.h"
#include "avi_writer.h"
#include "com_ptr.h"
#include "failure.h"
#include "frame_format.h"
#include "frame_sink.h"
#include "host_options.h"
#include "media_probe.h"
#include "recorder.h"
#include "stream_source.h"
#include "video_output.h"

namespace host {
namespace run {

// How many frames an input promises; 0: it does not say. Exact when the file's own header
// says it, an estimate when it comes from a duration.
struct Length {
    LONG frames = 0;
    bool exact = false;
};

// One stream of the input as its header describes it.
struct StreamInfo {
    enum Kind { Video, Audio } kind;
    DWORD fourcc = 0;  // the codec (a video's biCompression); 0 when not known
};

// What the input is before any system component reads it: for an AVI file its header's word
// (picture size, rate, length, streams), checked against sane limits and the file's size; for
// an MP4 or Matroska file its headers' (the streams in order, a turn, interlacing, the frames
// it holds, what to skip at each stream's start, whether it is cut short); for another file
// what its first bytes say it is; for the built-in clip what it will be.
struct InputInfo {
    std::wstring path;  // empty: the built-in clip
    // -i -: the stream on the standard input, its header read.
    std::shared_ptr<AviStreamReader> stream;
    bool isAvi = false;
    AviInfo avi;      // the header, when isAvi
    MediaInfo media;  // the container's headers, when not AVI
    std::optional<AviRate> rate;
    Length length;
    std::vector<StreamInfo> streams;  // as far as the header lists them
    int videoStreams = 1;             // video streams in the file, as far as its header says
    int videoStream = 0;              // the one to take, from 0 (--video-stream N is N - 1)
    // That stream as the container's headers describe it; null when they do not.
    const TrackInfo* Track() const { return media.VideoTrack(videoStream); }
};

// What the decoded video is, as the graph delivers it to the sink.
struct Video {
    FrameFormat format;
    AviRate rate;
    Length length;
    // Frames the output will have where that is not the input's count: a variable-rate input
    // whose length the container says; 0 otherwise.
    LONG outputFrames = 0;
    // --keep-timing and a variable-rate input: the frames go out on this fine tick, each once
    // at its own time, and `rate` stays the input's first rate.
    bool keepsTiming = false;
    AviRate tick;
    // The rate the output is written at: the tick, or the frames' rate.
    const AviRate& OutputRate() const { return keepsTiming ? tick : rate; }
    int turned = 0;                   // clockwise degrees the frames were turned upright before the filters
    bool deinterlaced = false;        // the system's decoder made frames of the input's fields
    std::vector<std::wstring> notes;  // what the run did with the input that the user should know
};

// The kept audio's format: a WAVEFORMATEX with, for more than two channels, its
// WAVEFORMATEXTENSIBLE part; empty when no audio is kept.
struct AudioFormat {
    std::vector<BYTE> bytes;
    bool Kept() const { return bytes.size() >= sizeof(WAVEFORMATEX); }
    const WAVEFORMATEX& Wave() const { return *reinterpret_cast<const WAVEFORMATEX*>(bytes.data()); }
    // The speakers, as the extensible part says them; 0 when it is not there.
    DWORD ChannelMask() const {
        return bytes.size() >= sizeof(WAVEFORMATEXTENSIBLE)
                   ? reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(bytes.data())->dwChannelMask
                   : 0;
    }
};

// The built graph: the system's graph manager, the sinks at its ends, and what arrives there.
// Destroying it stops the graph.
struct Graph {
    Graph() = default;
    Graph(Graph&&) = default;
    Graph& operator=(Graph&&) = default;
    ~Graph();

    kf::ComPtr<IGraphBuilder> builder;
    kf::ComPtr<IBaseFilter> videoSinkFilter;
    CFrameSink* videoSink = nullptr;  // owned through videoSinkFilter
    kf::ComPtr<IBaseFilter> audioSinkFilter;
    CFrameSink* audioSink = nullptr;     // owned through audioSinkFilter; null: no audio kept
    kf::ComPtr<IBaseFilter> turnFilter;  // when the frames are turned upright
    kf::ComPtr<IBaseFilter> streamSourceFilter;
    CStreamSource* streamSource = nullptr;  // -i -; owned through streamSourceFilter
    Video video;
    AudioFormat audio;    // the PCM format of the kept audio
    StreamStarts starts;  // what the container says to skip at the start of each stream
};

// The piece to write and the snapshots to take.
struct Plan {
    Piece piece;
    LONG expected = 0;  // frames the piece should have; 0: unknown
    std::vector<Snapshot> snapshots;
};

// What the stream brought.
struct Streamed {
    LONG framesReceived = 0;  // by the sink
    LONG framesWritten = 0;
    LONG repeated = 0, dropped = 0;  // frames written again, and left out, to keep the timing
    LONG leading = 0;                // of the repeated: the first frame's, before it (a late start)
    LONG moved = 0;                  // on a fine tick: frames a tick later than their own
    // The frames kept the input's variable rate on a fine tick (a stream from the standard
    // input whose ticks show no new frame at times, or a file that says its rate varies).
    bool variableRate = false;
    double seconds = 0;
    std::vector<Snapshot> snapshots;  // with their pixels
    LONG lastIndex = -1;              // the frame "last" turned out to be
};

Status CheckOutputs(const HostOptions& options);
Expected<InputInfo> ProbeInput(const HostOptions& options);
Expected<Graph> BuildGraph(const HostOptions& options, const InputInfo& input);
Expected<Plan> MakePlan(const HostOptions& options, const Video& video);
Expected<std::unique_ptr<VideoOutput>> OpenOutput(const HostOptions& options, const Video& video,
                                                  const AudioFormat& audio);
Expected<Streamed> StreamVideo(const HostOptions& options, Graph& graph, const Plan& plan, VideoOutput& output);
// A cut-short input fails (ExitPartialInput) unless --accept-partial; then the result is the
// warning to give, empty when the input was whole.
Expected<std::wstring> CheckComplete(const HostOptions& options, const Video& video, const Plan& plan,
                                     const Streamed& streamed);
Expected<std::vector<std::wstring>> CommitOutputs(const HostOptions& options, const Video& video, bool partial,
                                                  Streamed& streamed, VideoOutput& output);

}  // namespace run
}  // namespace host
