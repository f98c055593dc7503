// The real-graph test harness: a source filter that pushes RGB24 frames, a sink filter that
// records what arrives, guard-paged sample memory, and a helper that joins them (with the
// filters under test between them) in the system filter graph manager and runs the graph.
//
// Typical use:
//
//     kftest::LiveObjectBaseline baseline;
//     {
//         kftest::SourceConfig cfg;
//         cfg.width = 33; cfg.height = 7; cfg.topDown = true; cfg.frameCount = 4;
//         kf::ComPtr<kftest::CTestSource> source;
//         kf::ComPtr<kftest::CTestSink> sink;
//         ASSERT_EQ(kftest::CTestSource::Create(cfg, source), S_OK);
//         ASSERT_EQ(kftest::CTestSink::Create({}, sink), S_OK);
//         kftest::TestGraph graph;
//         ASSERT_EQ(graph.Build(source.Get(), {middle.Get()}, sink.Get()), S_OK);
//         ASSERT_TRUE(graph.RunToCompletion());
//         for (const kftest::SampleRecord& s : sink->Samples()) { ... }
//     }
//     EXPECT_TRUE(baseline.IsBack());
//
// Every program that links kf_test_harness gets its main() from here: COM is initialised
// (multithreaded apartment) around the whole GoogleTest run.
//
// Every object the harness makes derives from the framework's CUnknown and so counts in
// kf::LiveObjectCount. Buffers end at a PAGE_NOACCESS page: a filter that reads or writes past
// the valid bytes of a sample faults at the first byte too far.
#pragma once
#include <windows.h>
#include <strmif.h>
#include <control.h>
#include <amvideo.h>
#include <gtest/gtest.h>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include "base_filter.h"
#include "com_ptr.h"
#include "critsec.h"
#include "media_type.h"
#include "guarded_buffer.h"

namespace kftest {

// ---------------------------------------------------------------------------------------------
// Frames

// The memory layout of one RGB24 frame as the source describes it.
struct FrameLayout {
    int32_t width = 0;
    int32_t height = 0;      // always positive; topDown carries the orientation
    bool topDown = false;    // biHeight < 0: the first row in memory is the top of the picture
    int32_t stride = 0;      // bytes from one row to the next (rows padded to four bytes)
    int32_t imageBytes = 0;  // stride * height: biSizeImage and the sample size
};
FrameLayout MakeLayout(int32_t width, int32_t height, bool topDown);

// The one type the source offers: MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo with a
// VIDEOINFOHEADER (biHeight negative for top-down, biSizeImage = stride * height), fixed-size
// samples of imageBytes. Tests start from it to make refused variants.
CMediaType MakeRgb24Type(const FrameLayout& layout);

// A type a sample of an RGB24 stream of `layout` may come with, and whether a filter that
// carries that stream on both pins takes the sample (S_OK) or refuses it
// (VFW_E_INVALIDMEDIATYPE), as its input's QueryAccept answers (S_OK or S_FALSE).
struct TypeChange {
    const char* what;
    CMediaType type;
    bool accepted;
};
// RGB32, FORMAT_VideoInfo2, the other row order and another size: refused (the in-place
// filters take no other type than the one downstream carries); the connected type: taken.
std::vector<TypeChange> TypeChanges(const FrameLayout& layout);

// Fills one frame's buffer (imageBytes bytes, padding included) for the given frame index.
using FrameFiller = std::function<void(int frameIndex, BYTE* buffer, const FrameLayout& layout)>;
// The default content: a deterministic pattern that differs in every byte position, row and
// frame, so that a moved, missing or repeated byte shows.
void FillDefaultPattern(int frameIndex, BYTE* buffer, const FrameLayout& layout);
std::vector<BYTE> DefaultFrame(int frameIndex, const FrameLayout& layout);

// ---------------------------------------------------------------------------------------------
// Guarded memory

// GuardedBuffer (tests/support/guarded_buffer.h): exactly `size` bytes (after `prefix` bytes)
// followed directly by a PAGE_NOACCESS page; GuardedBuffer::Create(size, prefix) gives
// nullptr when the memory cannot be had.

// True when [p, p + size) is readable and writable and the byte at p + size lies in a
// committed PAGE_NOACCESS page (checked with VirtualQuery).
bool IsFollowedByNoAccessPage(const void* p, size_t size);

// Whose allocator a sample came from.
enum class SampleOrigin {
    SourceAllocator,  // a buffer of the test source's own allocator: no copy was made
    SinkAllocator,    // a buffer of the test sink's allocator (a copy, or the source used it)
    Other,            // any other allocator (not guarded)
};
enum class AllocatorRole { Source, Sink };

// A guard-paged IMemAllocator (every buffer its own VirtualAlloc region, the valid bytes
// ending at the no-access page; the buffer is exactly cbBuffer bytes). Counted like every
// framework object.
HRESULT CreateGuardedAllocator(AllocatorRole role, kf::ComPtr<IMemAllocator>& out);
// Where a sample's buffer belongs; Other for samples of non-guarded allocators.
SampleOrigin OriginOf(IMediaSample* sample);

// The source's and the sink's filters and pins are made of this: each object in pages of its
// own, which stay PAGE_NOACCESS for a while after it is freed (the last kQuarantinedObjects
// objects), so a call into a freed harness filter or pin (a peer dropped under a call in
// flight) faults at its first access instead of finding memory that still looks alive.
struct QuarantinedObject {
    static constexpr size_t kQuarantinedObjects = 256;
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;
    static void operator delete(void* p, const std::nothrow_t&) noexcept;
};

// ---------------------------------------------------------------------------------------------
// The source

enum class SourceAllocatorMode {
    Own,          // its own guarded allocator, buffers writable (in-place filters use it)
    OwnReadOnly,  // its own guarded allocator, reported read-only: forces the copy path
    // Whatever allocator the downstream pin offers. An in-place filter connected to the
    // source before its output is connected offers the system allocator (not guarded).
    Downstream,
};

// Create refuses (E_INVALIDARG) a width or height below 1, a frame above 256 MiB, a negative
// frame count and a buffer count below 1.
struct SourceConfig {
    int32_t width = 32;
    int32_t height = 16;
    bool topDown = false;
    int frameCount = 4;
    DWORD intervalMs = 0;                   // pause between frames; 0 pushes at full speed
    REFERENCE_TIME frameDuration = 400000;  // 25 frames a second, in 100 ns units
    SourceAllocatorMode allocator = SourceAllocatorMode::Own;
    long bufferCount = 2;
    FrameFiller filler;                     // empty: FillDefaultPattern
    long actualLength = -1;                 // bytes reported valid; -1: the whole frame
    std::optional<CMediaType> offeredType;  // replaces the RGB24 type (refused-type tests)
    // Attached to the sample of frame attachedTypeFrame (IMediaSample::SetMediaType), as an
    // upstream filter starts a type change.
    std::optional<CMediaType> attachedType;
    int attachedTypeFrame = 0;
};

// A source of frameCount frames of width x height in the given row order, filled by filler
// (empty: the default pattern); everything else as SourceConfig has it.
SourceConfig VideoSource(int32_t width, int32_t height, bool topDown, int frameCount, FrameFiller filler = {});

struct SeekRecord {
    LONGLONG current = 0;
    DWORD currentFlags = 0;
    LONGLONG stop = 0;
    DWORD stopFlags = 0;
};

struct QualityRecord {
    const IBaseFilter* sender = nullptr;  // for comparison only, not counted
    Quality quality{};
};

class CTestSourcePin;

// One output pin "Output" (id "Out"). On Run a worker thread sends NewSegment and pushes the
// frames from the current position up to the stop position (at first, all frameCount of
// them): times relative to the segment start
// (frame k of the segment at k * frameDuration), media times the frame index (i, i + 1),
// sync point and discontinuity set on every sample, then EndOfStream. Pause holds the worker
// between frames; Stop ends it; the next Run from stopped starts again at the current
// position. IMediaSeeking on the pin (media time only): a position moves to the frame it
// falls in; while the filter is active (paused or running) the seek sends BeginFlush and
// EndFlush downstream, and a stream already started begins again there with NewSegment.
class CTestSource : public CBaseFilter, public QuarantinedObject {
public:
    static HRESULT Create(const SourceConfig& config, kf::ComPtr<CTestSource>& out);
    ~CTestSource() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    // Holds the worker between frames when going from running to paused.
    STDMETHODIMP Pause() override;

    const SourceConfig& Config() const { return m_config; }
    FrameLayout Layout() const;
    // The bytes of frame frameIndex as the source fills them (the filler or the default).
    std::vector<BYTE> ExpectedFrame(int frameIndex) const;

    // Recordings, safe to read from any thread.
    std::vector<SeekRecord> Seeks() const;
    std::vector<QualityRecord> QualityMessages() const;
    int FramesDelivered() const;  // samples handed downstream since creation
    // The first result other than S_OK that streaming met in the last stream (getting a
    // buffer, delivering a sample, a new segment or the end of stream); S_OK if none.
    HRESULT LastDeliverResult() const;

private:
    explicit CTestSource(const SourceConfig& config);
    friend class CTestSourcePin;
    SourceConfig m_config;
    CCritSec m_filterLock;
    std::unique_ptr<CTestSourcePin> m_pin;
};

// ---------------------------------------------------------------------------------------------
// The sink

// Called on the streaming thread for every sample the sink's input pin accepts.
using SampleCheck = std::function<void(IMediaSample*)>;

struct SinkConfig {
    bool acceptAnyType = false;  // else only RGB24 video in a VIDEOINFOHEADER
    // Handed each accepted sample before it is recorded, outside the sink's locks.
    SampleCheck check;
    // false: no record is kept per sample (Samples() stays empty; SampleCount and
    // WaitForSamples still count them), so a stream of any length costs no memory.
    bool keepSamples = true;
    // Offered upstream in place of the sink's own guarded allocator when set (for allocators
    // that fail on purpose).
    kf::ComPtr<IMemAllocator> offeredAllocator;
};

struct SampleRecord {
    std::vector<BYTE> bytes;  // a copy of the actual data
    long actualLength = 0;
    long bufferSize = 0;  // IMediaSample::GetSize
    bool discontinuity = false;
    bool syncPoint = false;
    HRESULT timeResult = E_FAIL;  // of GetTime
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT mediaTimeResult = E_FAIL;  // of GetMediaTime
    LONGLONG mediaStart = 0, mediaStop = 0;
    SampleOrigin origin = SampleOrigin::Other;
    bool guardedEnd = false;    // the buffer's GetSize bytes end at a no-access page
    bool typeAttached = false;  // the sample carried a media type (IMediaSample::GetMediaType)
    CMediaType attachedType;    // that type
};

struct SegmentRecord {
    REFERENCE_TIME start = 0, stop = 0;
    double rate = 0;
};

class CTestSinkPin;
class CSinkSeeking;

// A renderer-like filter with one input pin "Input" (id "In"). It offers its own guarded
// allocator upstream, records every sample it receives (or only counts it, see SinkConfig),
// hands it to the config's check if there is one, counts flushes and ends of stream,
// and sends EC_COMPLETE to the graph on each end of stream. IMediaSeeking and IMediaPosition
// on the filter go to the input pin's peer (VFW_E_NOT_CONNECTED without one), which is how
// the graph's seeks reach upstream.
class CTestSink : public CBaseFilter, public IAMFilterMiscFlags, public QuarantinedObject {
public:
    static HRESULT Create(const SinkConfig& config, kf::ComPtr<CTestSink>& out);
    ~CTestSink() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    // Recordings, safe to read from any thread while samples flow.
    std::vector<SampleRecord> Samples() const;
    size_t SampleCount() const;
    std::vector<SegmentRecord> Segments() const;
    int EndOfStreamCount() const;
    int BeginFlushCount() const;
    int EndFlushCount() const;
    void ClearRecords();
    // Wait until at least count samples or ends of stream arrived; false after timeoutMs.
    bool WaitForSamples(size_t count, DWORD timeoutMs);
    bool WaitForEndOfStream(int count, DWORD timeoutMs);
    // The connected media type (empty while unconnected).
    CMediaType ConnectedType() const;

    // Sends a quality message to the upstream pin's IQualityControl, as a renderer would, and
    // gives its result (VFW_E_NOT_CONNECTED, E_NOINTERFACE when the peer has none).
    HRESULT SendQuality(const Quality& q);

    // IAMFilterMiscFlags: a renderer, so the graph waits for its EC_COMPLETE.
    STDMETHODIMP_(ULONG) GetMiscFlags() override;

    // For TestGraph: the class identifier, and the ends of stream since creation (not reset
    // by ClearRecords), each counted after its EC_COMPLETE went to the graph.
    static const CLSID& ClassId();
    int CompletionCount() const;
    bool WaitForCompletionCount(int count, DWORD timeoutMs);

private:
    explicit CTestSink(const SinkConfig& config);
    friend class CTestSinkPin;
    SinkConfig m_config;
    CCritSec m_filterLock;
    std::unique_ptr<CTestSinkPin> m_pin;
    std::unique_ptr<CSinkSeeking> m_seeking;
};

// ---------------------------------------------------------------------------------------------
// The graph

// Takes every filter out of the graph (their references on each other go with them).
void RemoveAllFilters(IFilterGraph* graph);
// Polls done until it holds; false when timeoutMs passed first.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000);
// The filter's pin with this id (IBaseFilter::FindPin), empty when there is none.
kf::ComPtr<IPin> FindPin(IBaseFilter* filter, const wchar_t* id);

// Takes the events waiting in the queue and names those a failing stream sends (the aborts and
// the stream errors); empty when there were none.
std::string ErrorEvents(IMediaEvent* events);

// One filter graph manager (CLSID_FilterGraph) with the harness's filters and the filters
// under test. The destructor stops the graph, removes every filter and releases the graph.
class TestGraph {
public:
    static constexpr DWORD kDefaultTimeoutMs = 30000;

    TestGraph() = default;
    ~TestGraph();
    TestGraph(const TestGraph&) = delete;
    TestGraph& operator=(const TestGraph&) = delete;

    // Makes the graph (the first call to Add or Build does it too).
    HRESULT Create();
    HRESULT Add(IBaseFilter* filter, const wchar_t* name);
    // Connects upstream's output pin to downstream's input pin with ConnectDirect and no
    // media type (pins found by FindPin "Out"/"In", else the first pin of that direction).
    HRESULT Connect(IBaseFilter* upstream, IBaseFilter* downstream);
    // Adds source, middle filters and sink and connects them in that order. Returns the first
    // failure; FailedLink() then tells which link (0: source to the first filter).
    HRESULT Build(IBaseFilter* source, std::initializer_list<IBaseFilter*> middle, IBaseFilter* sink);
    HRESULT Build(IBaseFilter* source, const std::vector<IBaseFilter*>& middle, IBaseFilter* sink);
    int FailedLink() const { return m_failedLink; }

    // IMediaControl.
    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop();
    // Run, then wait for the pass to complete: every CTestSink in the graph has had an end of
    // stream since the last Stop or Seek (so a pass after a stop or a seek is waited for
    // too), and IMediaEvent::WaitForCompletion gives EC_COMPLETE. The graph's event queue is
    // left alone for the test to read. Fails with a message when Run fails, on timeout and
    // when the graph completes with another event (an abort).
    testing::AssertionResult RunToCompletion(DWORD timeoutMs = kDefaultTimeoutMs);
    testing::AssertionResult WaitForCompletion(DWORD timeoutMs = kDefaultTimeoutMs);
    // Runs until a sample of `source` is refused (the source stops streaming there, as an
    // upstream filter must), expects the refusal to be `refusal`, then seeks to `resumeFrame`
    // and waits for that pass to complete: the graph goes on after the refused sample.
    testing::AssertionResult RunPastRefusedSample(CTestSource* source, HRESULT refusal, int resumeFrame,
                                                  DWORD timeoutMs = kDefaultTimeoutMs);
    // The graph's IMediaSeeking: absolute current position (and stop position if given), in
    // 100 ns units.
    HRESULT Seek(REFERENCE_TIME current);
    HRESULT Seek(REFERENCE_TIME current, REFERENCE_TIME stop);

    // Stops the graph, removes every filter and releases it; safe to call twice.
    void Release();

    IGraphBuilder* Graph() const { return m_graph.Get(); }
    IMediaControl* Control() const { return m_control.Get(); }
    IMediaSeeking* Seeking() const { return m_seeking.Get(); }
    IMediaEvent* Events() const { return m_events.Get(); }

private:
    kf::ComPtr<IGraphBuilder> m_graph;
    kf::ComPtr<IMediaControl> m_control;
    kf::ComPtr<IMediaSeeking> m_seeking;
    kf::ComPtr<IMediaEvent> m_events;
    // The test sinks' completion counts when the current pass began (Stop, Seek).
    std::vector<std::pair<kf::ComPtr<CTestSink>, int>> m_passStart;
    void MarkPassStart();
    int m_failedLink = -1;
};

// Streams a built graph in which `source` attaches change.type to one frame's sample
// (SourceConfig::attachedType) and `filter` takes the source's frames: while paused, the
// filter's input must answer QueryAccept for the type as change.accepted says; then the
// graph runs to completion (accepted) or past the refused sample (RunPastRefusedSample,
// VFW_E_INVALIDMEDIATYPE, resuming at the next frame), and the graph must hold no error event.
// `frames` gets the frames the sink is to have received, in order.
testing::AssertionResult StreamAcrossTypeChange(TestGraph& graph, CTestSource* source, IBaseFilter* filter,
                                                const TypeChange& change, std::vector<LONGLONG>& frames);

// Remembers kf::LiveObjectCount when made; IsBack() checks that the count returned to it.
class LiveObjectBaseline {
public:
    LiveObjectBaseline() : m_start(kf::LiveObjectCount()) {}
    testing::AssertionResult IsBack() const;
    LONG Start() const { return m_start; }

private:
    LONG m_start;
};

// A test that checks, when it ends, that every framework object it made is gone.
class LeakCheckedTest : public testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(m_baseline.IsBack()); }

private:
    LiveObjectBaseline m_baseline;
};

}  // namespace kftest
