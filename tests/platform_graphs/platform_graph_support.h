// What the tests of our filters among the platform's own filters share: the test clip (an
// uncompressed RGB24 AVI that FFmpeg makes at test time, see make_clip.sh) and the picture model
// it follows, a Sample Grabber callback that checks every frame against that model as the
// filter must have changed it, and a graph of the platform's filters around one of ours:
//
//     File Source (Async) -> AVI Splitter -> our filter -> Sample Grabber -> Null Renderer
//                                                                        (or Video Renderer)
//     push source (CPrerollSource) -> our filter -> Sample Grabber -> Null Renderer
//
// The clip's picture: pixel (x, y) of frame n (y counted from the top of the picture) has red x,
// green y and blue 5 n, so every byte says where it belongs and the blue of any pixel names the
// frame. Widths and heights up to 256 and up to 52 frames keep every value exact.
#pragma once
#include <windows.h>
#include <strmif.h>
#include <control.h>
#include <qedit.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "com_ptr.h"
#include "harness.h"
#include "reliability_support.h"

namespace kftest {

// Sample Grabber and Null Renderer (qedit.dll); mingw-w64's qedit.h leaves their class
// identifiers out.
extern const CLSID CLSID_SampleGrabberFilter;
extern const CLSID CLSID_NullRendererFilter;

// The clip CTest's fixture made: its path as the program sees it (Z: for the Unix root) and its
// frame count, from KF_GRAPHS_CLIP and KF_GRAPHS_CLIP_FRAMES. Empty path when not set.
std::wstring ClipPath();
int ClipFrames();

// Run lengths: the test command's short defaults, the long runs of scripts/reliability.sh.
int Cycles(int fallback);  // KF_GRAPHS_CYCLES
int Rounds(int fallback);  // KF_GRAPHS_ROUNDS
// The seed of the random runs: KF_GRAPHS_SEED, else taken from the clock; always printed.
uint32_t Seed();

// The picture model, as bytes of a bottom-up or top-down RGB24 frame.
inline uint8_t ModelBlue(int frame) { return static_cast<uint8_t>(5 * frame); }
void FillModel(int frame, BYTE* buffer, const kftest::FrameLayout& layout);

enum class FilterKind { Stamp, Flip };
const char* FilterName(FilterKind kind);
const char* ModuleFile(FilterKind kind);  // "korvane.ax", "flip.ax"
const kftest::FilterModule& ModuleOf(FilterKind kind);
// Sets the filter up for the connected picture: the stamp counts frames, the flip mirrors.
HRESULT Configure(IBaseFilter* filter, FilterKind kind, int32_t width, int32_t height);

// The Sample Grabber's callback: checks each frame on the streaming thread against the model
// as our filter must have changed it (flip: every row mirrored, exactly; stamp: the picture
// above the caption band exact and at least one pixel of the band changed), and keeps the order
// of the frames that came. Not a counted COM object: it outlives the graphs it serves.
class FrameChecker final : public ISampleGrabberCB {
public:
    FrameChecker(FilterKind kind, const kftest::FrameLayout& layout, int frames);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double time, IMediaSample* sample) override;
    STDMETHODIMP BufferCB(double time, BYTE* buffer, long length) override;

    // Frames of the current pass; a pass starts at construction and at each StartPass.
    void StartPass();
    std::vector<int> PassFrames() const;
    // Signalled when the pass has seen frame `frame`; -1 disarms.
    void ArmFor(int frame);
    bool WaitArmed(DWORD timeoutMs) const;

    long Total() const { return m_total.load(); }
    long Wrong() const { return m_wrong.load(); }
    std::string FirstWrong() const;

private:
    // Empty when the frame is right, else what is wrong with it.
    std::string Judge(const BYTE* data, long length, int& frame) const;

    const FilterKind m_kind;
    const kftest::FrameLayout m_layout;
    const int m_frames;
    std::atomic<long> m_total{0};
    std::atomic<long> m_wrong{0};
    std::atomic<int> m_armedFor{-1};
    HANDLE m_armed;
    mutable std::mutex m_mutex;
    std::vector<int> m_pass;
    std::string m_firstWrong;
};

enum class Renderer { Null, Video };

// One filter graph manager holding the platform's filters around one of ours. Build* return
// the first failure with a description in Failure().
class PlatformGraph {
public:
    PlatformGraph() = default;
    ~PlatformGraph();
    PlatformGraph(const PlatformGraph&) = delete;
    PlatformGraph& operator=(const PlatformGraph&) = delete;

    // File Source (Async) loading `clip` -> AVI Splitter -> ours -> Sample Grabber -> renderer.
    // `clock` false runs the graph without a reference clock, as fast as the filters go.
    HRESULT BuildFromFile(const std::wstring& clip, IBaseFilter* ours, Renderer renderer, bool clock);
    // File Source (Async) loading `clip` -> AVI Splitter -> each filter of `chain` in turn, the
    // last one's output left unconnected (a branch that nothing renders yet); no clock, no
    // renderer, so no EC_COMPLETE either.
    HRESULT BuildFromFileUnrendered(const std::wstring& clip, const std::vector<IBaseFilter*>& chain);
    // source -> ours -> Sample Grabber -> Null Renderer, without a clock.
    HRESULT BuildFromSource(IBaseFilter* source, IBaseFilter* ours);
    // The RGB24 layout on our filter's input; valid after a Build.
    const kftest::FrameLayout& Layout() const { return m_layout; }
    // Hands every sample the Sample Grabber sees to the callback's SampleCB.
    HRESULT SetCallback(ISampleGrabberCB* callback);
    const std::string& Failure() const { return m_failure; }

    HRESULT Run() { return m_control->Run(); }
    HRESULT Pause() { return m_control->Pause(); }
    HRESULT Stop() { return m_control->Stop(); }
    // The state the graph settles in within timeoutMs (GetState's result in hr).
    OAFilterState State(DWORD timeoutMs, HRESULT* hr = nullptr) const;
    // Absolute position in frames of the clip's frame duration (the media time units).
    HRESULT SeekToFrame(int frame);
    REFERENCE_TIME FrameDuration() const { return m_frameDuration; }

    IMediaEvent* Events() const { return m_events.Get(); }
    // Drops the events waiting in the graph's queue.
    void DrainEvents();
    // Waits for the graph's EC_COMPLETE from its queue (each pass sends one); false on another
    // completion event (an abort) or on timeout, with the reason in why.
    bool WaitComplete(DWORD timeoutMs, std::string& why);
    // IMediaEvent::WaitForCompletion, as a player calls it; its result and event code.
    HRESULT WaitForCompletion(DWORD timeoutMs, long* code);

    // Stops the graph, removes every filter and releases it; safe to call twice.
    void Release();

private:
    HRESULT Fail(HRESULT hr, const std::string& what);
    HRESULT BuildFileAndSplitter(const std::wstring& clip, kf::ComPtr<IPin>& video);
    HRESULT AddTail(IBaseFilter* ours, IPin* upstreamOut, Renderer renderer, bool clock);

    kf::ComPtr<IGraphBuilder> m_graph;
    kf::ComPtr<IMediaControl> m_control;
    kf::ComPtr<IMediaSeeking> m_seeking;
    kf::ComPtr<IMediaEvent> m_events;
    kf::ComPtr<ISampleGrabber> m_grabber;
    kftest::FrameLayout m_layout;
    REFERENCE_TIME m_frameDuration = 0;
    std::string m_failure;
};

// One text line on standard output, flushed at once (a watchdog may end the process next).
void Say(const std::string& text);
std::string Hex(HRESULT hr);

}  // namespace kftest
