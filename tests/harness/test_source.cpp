// CTestSource: the push source of the graph tests. Its output pin offers one RGB24 type,
// brings its own guard-paged allocator (or uses the downstream one), streams frames from a
// worker thread while the filter runs and answers IMediaSeeking in media time.
//
// Locks: the filter lock guards the state, the position and the worker's start and stop (the
// pin's Active, Run and Inactive hooks and SetPositions run under it). The worker never takes
// it; it waits only on the gate below, which state changes open and close.
#include "harness.h"
#include <algorithm>
#include "frame_geometry.h"
#include "output_pin.h"
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kftest {

namespace {
const CLSID CLSID_KfTestSource = {0x5ea542be, 0xa316, 0x48cf, {0x82, 0x7a, 0xf7, 0xea, 0xa3, 0xdd, 0x1e, 0xb2}};

// CheckCapabilities masks against this set. Reverse play is not in it, in keeping with SetRate,
// which takes 1.0 only.
constexpr DWORD kSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                               AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

// 268,435,456 bytes, the largest frame that CTestSource::Create lets through.
constexpr int64_t kMaxFrameBytes = 256 << 20;

// A null format is not media time here; ConvertTimeFormat, where null has a meaning, tests for it
// first.
bool IsMediaTime(const GUID* format) { return format && *format == TIME_FORMAT_MEDIA_TIME; }
}  // namespace

class CTestSourcePin : public CBaseOutputPin, public IMediaSeeking, public QuarantinedObject {
public:
    // m_type may be built from m_layout, so m_layout must stay declared before it. An offered type
    // replaces only the media type: buffer size and frame contents still follow the configured
    // width, height and orientation.
    explicit CTestSourcePin(CTestSource* filter)
        : CBaseOutputPin(filter, &filter->m_filterLock, L"Output", L"Out"),
          m_source(filter),
          m_layout(MakeLayout(filter->m_config.width, filter->m_config.height, filter->m_config.topDown)),
          m_type(filter->m_config.offeredType ? *filter->m_config.offeredType : MakeRgb24Type(m_layout)),
          m_endFrame(filter->m_config.frameCount) {}
    // Destroying a std::thread that is still joinable ends the process, so the worker is joined
    // first.
    ~CTestSourcePin() override { EndWorker(); }

    // IUnknown comes in through both CBaseOutputPin and IMediaSeeking. These three overrides send
    // both to the one implementation in CBasePin, so the pin has a single identity and reference
    // count.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return CBasePin::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return CBasePin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CBasePin::Release(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }

    const FrameLayout& Layout() const { return m_layout; }

    // ---- connection

    // Its own type, and the one it attaches to a sample (it changes to that type itself).
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        const std::optional<CMediaType>& attached = m_source->m_config.attachedType;
        // A null type is refused like a wrong one. The attached type must pass too, or the pin
        // could not change to it in mid-stream.
        return pmt && (*pmt == m_type || (attached && *pmt == *attached)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override {
        if (!pMediaType) return E_POINTER;
        if (iPosition < 0) return E_INVALIDARG;
        if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
        return pMediaType->Set(m_type);
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override {
        // Works on a copy, so the caller's properties stay as they were. A larger buffer count
        // from downstream is kept, but its buffer size is overridden.
        ALLOCATOR_PROPERTIES wanted = *pProp;
        wanted.cBuffers = std::max(wanted.cBuffers, m_source->m_config.bufferCount);
        wanted.cbBuffer = m_layout.imageBytes;  // exactly one frame: the guard page follows it
        // A downstream pin without an alignment wish leaves 0 here; 1 means that any address will
        // do.
        if (wanted.cbAlign <= 0) wanted.cbAlign = 1;
        ALLOCATOR_PROPERTIES actual{};
        KF_RETURN_IF_FAILED(pAlloc->SetProperties(&wanted, &actual));
        // An allocator may succeed and still grant something other than what was asked, so the
        // granted values decide.
        return actual.cbBuffer >= wanted.cbBuffer && actual.cBuffers >= 1 ? S_OK : E_FAIL;
    }
    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override {
        const SourceAllocatorMode mode = m_source->m_config.allocator;
        if (mode == SourceAllocatorMode::Downstream) return CBaseOutputPin::DecideAllocator(pPin, ppAlloc);
        if (!pPin || !ppAlloc) return E_POINTER;
        // The caller's pointer may still hold a counted allocator from an earlier attempt; it is
        // released before being overwritten.
        if (*ppAlloc) (*ppAlloc)->Release();
        *ppAlloc = nullptr;
        kf::ComPtr<IMemAllocator> own;
        KF_RETURN_IF_FAILED(CreateGuardedAllocator(AllocatorRole::Source, own));
        ALLOCATOR_PROPERTIES wanted{};
        // The result is ignored because a pin may have no requirements and say so with an error.
        // The properties then stay zero and DecideBufferSize fills them in.
        pPin->GetAllocatorRequirements(&wanted);
        KF_RETURN_IF_FAILED(DecideBufferSize(own.Get(), &wanted));
        // The flag tells downstream that the buffers are read-only, which makes an in-place filter
        // copy rather than write into them. Only after this succeeds is the allocator handed to
        // the caller; on failure the caller's pointer stays null.
        KF_RETURN_IF_FAILED(pPin->NotifyAllocator(own.Get(), mode == SourceAllocatorMode::OwnReadOnly));
        *ppAlloc = own.Detach();
        return S_OK;
    }

    // ---- state (under the filter lock)

    HRESULT Run(REFERENCE_TIME tStart) override {
        KF_RETURN_IF_FAILED(CBaseOutputPin::Run(tStart));
        SetGate(true);
        // A worker held by Pause is still joinable and goes on once the gate is open. So is one
        // that reached the end of the stream: Run after Pause then does not replay, and only a
        // stop or a seek starts a new stream.
        return m_worker.joinable() ? S_OK : StartWorker();
    }
    // The worker looks at the gate between frames, so a frame already being delivered still goes
    // out after this returns.
    void HoldWorker() { SetGate(false); }
    HRESULT Inactive() override {
        // The order matters: the stop is requested, the base class then decommits the allocator,
        // and only then is the worker joined. Joining before the decommit could wait for ever on a
        // worker blocked in GetDeliveryBuffer.
        RequestWorkerStop();
        // Wakes a worker that waits for a free buffer.
        const HRESULT hr = CBaseOutputPin::Inactive();
        EndWorker();
        return hr;
    }

    // ---- IQualityControl: recorded and accepted

    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override {
        // Quality messages have a mutex of their own, so the sender needs neither the filter lock
        // nor the gate.
        std::lock_guard<std::mutex> lock(m_recordMutex);
        m_quality.push_back(QualityRecord{pSelf, q});
        return S_OK;
    }

    // ---- IMediaSeeking, in media time (100 ns units)

    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override {
        if (!pCapabilities) return E_POINTER;
        *pCapabilities = kSeekingCaps;
        return S_OK;
    }
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override {
        if (!pCapabilities) return E_POINTER;
        const DWORD asked = *pCapabilities;
        *pCapabilities &= kSeekingCaps;
        // S_OK when all that was asked is there, S_FALSE when only a part is, E_FAIL when nothing
        // is. Asking for absolute seeking plus reverse play leaves the first bit set and returns
        // S_FALSE.
        if (*pCapabilities == asked) return S_OK;
        return *pCapabilities ? S_FALSE : E_FAIL;
    }
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override {
        if (!pFormat) return E_POINTER;
        return IsMediaTime(pFormat) ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override { return GetTimeFormat(pFormat); }
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override {
        if (!pFormat) return E_POINTER;
        *pFormat = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override { return IsFormatSupported(pFormat); }
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override {
        if (!pFormat) return E_POINTER;
        return IsMediaTime(pFormat) ? S_OK : E_INVALIDARG;
    }
    // The whole stream, whatever stop position is set; GetStopPosition reports that one.
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override {
        if (!pDuration) return E_POINTER;
        *pDuration = TimeOf(m_source->m_config.frameCount);
        return S_OK;
    }
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override {
        if (!pStop) return E_POINTER;
        *pStop = TimeOf(m_endFrame.load());
        return S_OK;
    }
    // The end of the last frame that downstream accepted, not what a renderer is showing.
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override {
        if (!pCurrent) return E_POINTER;
        *pCurrent = TimeOf(m_nextFrame.load());
        return S_OK;
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override {
        if (!pTarget) return E_POINTER;
        // A null format means the current one, which is media time.
        if ((pTargetFormat && !IsMediaTime(pTargetFormat)) || (pSourceFormat && !IsMediaTime(pSourceFormat)))
            return E_INVALIDARG;
        *pTarget = Source;
        return S_OK;
    }
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    // Either pointer may be null when the caller wants only the other position.
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override {
        if (pCurrent) GetCurrentPosition(pCurrent);
        if (pStop) GetStopPosition(pStop);
        return S_OK;
    }
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override {
        if (pEarliest) *pEarliest = 0;
        if (pLatest) GetDuration(pLatest);
        return S_OK;
    }
    STDMETHODIMP SetRate(double dRate) override { return dRate == 1.0 ? S_OK : E_INVALIDARG; }
    STDMETHODIMP GetRate(double* pdRate) override {
        if (!pdRate) return E_POINTER;
        *pdRate = 1.0;
        return S_OK;
    }
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override {
        if (!pllPreroll) return E_POINTER;
        *pllPreroll = 0;
        return S_OK;
    }

    // ---- recordings

    std::vector<SeekRecord> Seeks() const {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        return m_seeks;
    }
    std::vector<QualityRecord> QualityMessages() const {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        return m_quality;
    }
    int FramesDelivered() const { return m_delivered.load(); }
    HRESULT LastDeliverResult() const { return m_lastResult.load(); }

private:
    LONGLONG TimeOf(int frame) const { return frame * m_source->m_config.frameDuration; }
    // The frame a position falls in, clamped to the stream; roundUp for stop positions (a
    // frame that starts before the stop is still shown).
    int FrameAt(LONGLONG position, bool roundUp) const {
        // With 400000 units a frame, position 900000 falls in frame 2 and as a stop rounds up to
        // 3, while 800000 gives 2 both ways. Positions at or below 0 give 0. The clamp to the
        // frame count is done in 64 bits, before the cast to int.
        const LONGLONG duration = m_source->m_config.frameDuration;
        const int count = m_source->m_config.frameCount;
        if (position <= 0 || duration <= 0) return 0;
        const LONGLONG frame = roundUp ? (position + duration - 1) / duration : position / duration;
        return static_cast<int>(std::min<LONGLONG>(frame, count));
    }

    void SetGate(bool open) {
        {
            // The flag changes under the mutex, so a worker that has just tested it and is about
            // to sleep cannot miss the wake-up.
            std::lock_guard<std::mutex> lock(m_gateMutex);
            m_gateOpen = open;
        }
        m_gate.notify_all();
    }
    void RequestWorkerStop() {
        {
            std::lock_guard<std::mutex> lock(m_gateMutex);
            // Stays set until StartWorker clears it, so a worker that is busy delivering still
            // sees the request at its next gate.
            m_stopRequested = true;
        }
        m_gate.notify_all();
    }
    // Joins the worker; the caller asked it to stop (or it is done).
    void EndWorker() {
        RequestWorkerStop();
        if (m_worker.joinable()) m_worker.join();
        // The position goes back to where the next stream will start; that is what a stopped
        // source reports.
        m_nextFrame = m_firstFrame;
    }
    // The caller holds the filter lock and makes sure that no worker is joinable, since assigning
    // over a joinable std::thread ends the process. Run tests for that and SetPositions calls
    // EndWorker first.
    HRESULT StartWorker() {
        {
            std::lock_guard<std::mutex> lock(m_gateMutex);
            // Must be cleared before the thread exists, or the new worker would see the old
            // request and quit at its first gate. The gate itself is left as it is, so a worker
            // restarted by a seek in pause waits there.
            m_stopRequested = false;
        }
        m_nextFrame = m_firstFrame;
        m_lastResult = S_OK;
        try {
            // The first frame is passed by value, so the worker does not read m_firstFrame, which
            // belongs to the filter lock.
            m_worker = std::thread(&CTestSourcePin::Stream, this, m_firstFrame);
        } catch (...) {
            // std::thread reports failure by throwing, and no exception may cross the COM methods
            // that lead here.
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    // False once a stop is asked for; waits while the filter is paused.
    bool WaitForGate(DWORD pauseMs) {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        if (pauseMs > 0) {
            // The pacing delay, which only a stop request cuts short; opening or closing the gate
            // does not.
            m_gate.wait_for(lock, std::chrono::milliseconds(pauseMs), [this] { return m_stopRequested; });
        }
        // A stop request also ends this wait, so a paused worker can be joined. Stop wins over an
        // open gate in the result.
        m_gate.wait(lock, [this] { return m_stopRequested || m_gateOpen; });
        return !m_stopRequested;
    }
    void Record(HRESULT hr) {
        HRESULT expected = S_OK;
        // The exchange succeeds only while S_OK is stored, so the first other result stays: after
        // S_FALSE, a later E_FAIL is not recorded.
        if (hr != S_OK) m_lastResult.compare_exchange_strong(expected, hr);
    }

    void Stream(int first);
    HRESULT DeliverFrame(int frame, int first);

    CTestSource* const m_source;
    const FrameLayout m_layout;
    const CMediaType m_type;

    std::thread m_worker;
    std::mutex m_gateMutex;
    std::condition_variable m_gate;
    // Opened by Run and closed by HoldWorker, under m_gateMutex like the flag below.
    bool m_gateOpen = false;
    bool m_stopRequested = false;

    int m_firstFrame = 0;             // where the next stream starts (filter lock)
    std::atomic<int> m_endFrame;      // one past the last frame to send
    std::atomic<int> m_nextFrame{0};  // the position the worker reached

    mutable std::mutex m_recordMutex;
    std::vector<SeekRecord> m_seeks;
    std::vector<QualityRecord> m_quality;
    // Running total over all streams of this pin; StartWorker does not reset it.
    std::atomic<int> m_delivered{0};
    std::atomic<HRESULT> m_lastResult{S_OK};
};

void CTestSourcePin::Stream(int first) {
    // The segment goes out before the first gate, so downstream has it ahead of any frame, even
    // while the source is paused.
    Record(DeliverNewSegment(TimeOf(first), TimeOf(m_endFrame.load()), 1.0));
    const DWORD interval = m_source->m_config.intervalMs;
    // The end is read anew for each frame because SetPositions can move the stop without
    // restarting the worker. If the end equals first, the stream is just a segment and an end of
    // stream.
    for (int frame = first; frame < m_endFrame.load(); ++frame) {
        // The interval lies between frames; the first one goes out without delay. A stop returns
        // here without an end of stream.
        if (!WaitForGate(frame > first ? interval : 0)) return;
        const HRESULT hr = DeliverFrame(frame, first);
        Record(hr);
        // S_FALSE: downstream is flushing or wants no more; either way this stream is over.
        if (hr != S_OK) return;
        // Set only after downstream took the frame, so the reported position does not count one
        // that was refused.
        m_nextFrame = frame + 1;
    }
    Record(DeliverEndOfStream());
}

HRESULT CTestSourcePin::DeliverFrame(int frame, int first) {
    kf::ComPtr<IMediaSample> sample;
    // Blocks until a buffer is free. The decommit in Inactive wakes it with an error, which ends
    // the stream.
    KF_RETURN_IF_FAILED(GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0));
    BYTE* data = nullptr;
    KF_RETURN_IF_FAILED(sample->GetPointer(&data));
    // The fill below writes imageBytes bytes, so a smaller buffer has to be refused before it.
    if (sample->GetSize() < m_layout.imageBytes) return VFW_E_BUFFER_OVERFLOW;
    const SourceConfig& config = m_source->m_config;
    // ExpectedFrame makes the same choice between filler and default pattern; the two must stay
    // alike for tests to compare bytes.
    if (config.filler) config.filler(frame, data, m_layout);
    else FillDefaultPattern(frame, data, m_layout);
    KF_RETURN_IF_FAILED(
        sample->SetActualDataLength(config.actualLength < 0 ? m_layout.imageBytes : config.actualLength));
    // Stream times count from the start of the segment, media times from the start of the file: in
    // a stream begun at frame 2, frame 3 starts at one frame duration but has media time 3 to 4.
    REFERENCE_TIME start = TimeOf(frame - first), stop = start + config.frameDuration;
    LONGLONG mediaStart = frame, mediaStop = frame + 1;
    sample->SetTime(&start, &stop);
    sample->SetMediaTime(&mediaStart, &mediaStop);
    sample->SetSyncPoint(TRUE);
    // Set on every frame, not only after a gap, so that a filter which clears the flag can be told
    // from no filter at the sink.
    sample->SetDiscontinuity(TRUE);
    if (frame == config.attachedTypeFrame && config.attachedType) {
        CMediaType attached = *config.attachedType;
        KF_RETURN_IF_FAILED(sample->SetMediaType(&attached));
    }
    const HRESULT hr = Deliver(sample.Get());
    // Counts the attempt, whatever Deliver returned; a frame that downstream refused is included.
    ++m_delivered;
    return hr;
}

STDMETHODIMP CTestSourcePin::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                          DWORD dwStopFlags) {
    // The low bits select the positioning mode; the remaining bits are separate options such as
    // AM_SEEKING_ReturnTime.
    const DWORD currentMode = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopMode = dwStopFlags & AM_SEEKING_PositioningBitsMask;
    if ((currentMode != AM_SEEKING_NoPositioning && !pCurrent) || (stopMode != AM_SEEKING_NoPositioning && !pStop))
        return E_POINTER;
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        // Recorded before the modes are checked, so a request refused below with E_INVALIDARG
        // still appears in Seeks(). One with a missing pointer does not.
        m_seeks.push_back(SeekRecord{pCurrent ? *pCurrent : 0, dwCurrentFlags, pStop ? *pStop : 0, dwStopFlags});
    }
    const auto lock = m_pLock->Hold();
    // Read before EndWorker, which sets the position back; relative seeks count from here.
    const LONGLONG now = TimeOf(m_nextFrame.load());
    int first = m_firstFrame;
    switch (currentMode) {
        case AM_SEEKING_NoPositioning: break;
        case AM_SEEKING_AbsolutePositioning: first = FrameAt(*pCurrent, false); break;
        case AM_SEEKING_RelativePositioning: first = FrameAt(now + *pCurrent, false); break;
        // Both switches work on local copies, so a refused mode leaves the positions and the
        // stream untouched.
        default: return E_INVALIDARG;
    }
    int end = m_endFrame.load();
    switch (stopMode) {
        case AM_SEEKING_NoPositioning: break;
        case AM_SEEKING_AbsolutePositioning: end = FrameAt(*pStop, true); break;
        case AM_SEEKING_RelativePositioning: end = FrameAt(TimeOf(end) + *pStop, true); break;
        // Incremental stops count from the new start, relative ones from the present stop. With
        // 400000 units a frame, a start at frame 2 plus 800000 gives an end of 4: frames 2 and 3
        // are sent.
        case AM_SEEKING_IncrementalPositioning: end = FrameAt(TimeOf(first) + *pStop, true); break;
        default: return E_INVALIDARG;
    }
    // Starting past the present stop gives an empty stream, not a negative one: with the stop at
    // 3, a seek to 5 makes the end 5 as well.
    end = std::max(end, first);
    // This alone is enough for a change of the stop: a running worker reads the new end before its
    // next frame.
    m_endFrame = end;
    if (currentMode != AM_SEEKING_NoPositioning) {
        m_firstFrame = first;
        if (m_pFilter->IsActive()) {
            // Whatever is on its way downstream is flushed out; a stream under way (or ended)
            // starts over at the new frame, else the next Run starts there.
            DeliverBeginFlush();
            // Taken before EndWorker, since a joined thread is no longer joinable. It is false in
            // a pause that no Run has preceded, and then the next Run starts the worker.
            const bool restart = m_worker.joinable();
            // The join stands between the two flush calls: the begin lets a blocked delivery
            // return, and ending the flush while the old worker lived could let an old frame
            // through after it. Joining under the filter lock is possible because the worker does
            // not take that lock.
            EndWorker();
            DeliverEndFlush();
            if (restart) KF_RETURN_IF_FAILED(StartWorker());
        } else {
            // When stopped there is no EndWorker call to do this, and the new position must be
            // reported at once.
            m_nextFrame = first;
        }
    }
    if (dwCurrentFlags & AM_SEEKING_ReturnTime) *pCurrent = TimeOf(first);
    if (dwStopFlags & AM_SEEKING_ReturnTime) *pStop = TimeOf(end);
    return S_OK;
}

// ---------------------------------------------------------------------------- CTestSource

CTestSource::CTestSource(const SourceConfig& config)
    : CBaseFilter(nullptr, &m_filterLock, CLSID_KfTestSource), m_config(config) {}

// Destroying the pin joins the worker, which still reads m_config; doing it here keeps the
// filter's members alive until then.
CTestSource::~CTestSource() { m_pin.reset(); }

HRESULT CTestSource::Create(const SourceConfig& config, kf::ComPtr<CTestSource>& out) {
    out.Reset();
    // A frame count of 0 is allowed and gives a stream with a segment and an end but no samples.
    if (config.width <= 0 || config.height <= 0 || config.frameCount < 0 || config.bufferCount <= 0)
        return E_INVALIDARG;
    // A frame must fit the sample's long sizes (and a guarded block of its own).
    const int64_t frameBytes = static_cast<int64_t>(kf::ComputeStride(config.width)) * config.height;
    // The product is taken in 64 bits, so 20000 x 20000 gives 1,200,000,000 bytes and is refused
    // rather than wrapped. A stride of zero or less marks a width too large to compute one for.
    if (kf::ComputeStride(config.width) <= 0 || frameBytes > kMaxFrameBytes) return E_INVALIDARG;
    kf::ComPtr<CTestSource> source(new (std::nothrow) CTestSource(config));
    if (!source) return E_OUTOFMEMORY;
    source->m_pin.reset(new (std::nothrow) CTestSourcePin(source.Get()));
    if (!source->m_pin) return E_OUTOFMEMORY;
    out = std::move(source);
    return S_OK;
}

CBasePin* CTestSource::GetPin(int n) { return n == 0 ? m_pin.get() : nullptr; }

STDMETHODIMP CTestSource::Pause() {
    const auto lock = m_pLock->Hold();
    // Only a running source has an open gate to close. Closing it before the base call keeps the
    // worker from starting further frames while the state changes.
    if (m_State == State_Running) m_pin->HoldWorker();
    return CBaseFilter::Pause();
}

FrameLayout CTestSource::Layout() const { return m_pin->Layout(); }

// Runs the filler on the caller's thread, possibly while the worker runs it too, so a filler
// should depend on its arguments alone.
std::vector<BYTE> CTestSource::ExpectedFrame(int frameIndex) const {
    const FrameLayout layout = Layout();
    std::vector<BYTE> frame(static_cast<size_t>(layout.imageBytes));
    if (m_config.filler) m_config.filler(frameIndex, frame.data(), layout);
    else FillDefaultPattern(frameIndex, frame.data(), layout);
    return frame;
}

std::vector<SeekRecord> CTestSource::Seeks() const { return m_pin->Seeks(); }
std::vector<QualityRecord> CTestSource::QualityMessages() const { return m_pin->QualityMessages(); }
int CTestSource::FramesDelivered() const { return m_pin->FramesDelivered(); }
HRESULT CTestSource::LastDeliverResult() const { return m_pin->LastDeliverResult(); }

}  // namespace kftest
