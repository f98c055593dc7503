// CPrerollSource: see preroll_source.h.
#include "preroll_source.h"

#include <new>
#include <thread>

#include "platform_graph_support.h"
#include "output_pin.h"

namespace kftest {

const CLSID CPrerollSource::kClassId = {0x2b7c94e1, 0x5f3a, 0x4c0d, {0x9a, 0x61, 0x3e, 0xd8, 0x47, 0x0b, 0xc2, 0x19}};

namespace {
// 40 ms in the 100 ns units of REFERENCE_TIME, which makes 25 frames a second.
constexpr REFERENCE_TIME kFrameDuration = 400000;
}

// The worker thread runs Stream while the filter's threads call Active and Inactive and read the
// counters, so the fields both sides touch during a stream are atomic.
class CPrerollPin : public CBaseOutputPin {
public:
    CPrerollPin(CPrerollSource* filter, const kftest::FrameLayout& layout, int frames)
        : CBaseOutputPin(filter, &filter->m_filterLock, L"Output", L"Out"),
          m_layout(layout),
          m_type(kftest::MakeRgb24Type(layout)),
          m_frames(frames) {}
    // Destroying a std::thread that is still joinable terminates the process, so the worker is
    // joined first.
    ~CPrerollPin() override { EndWorker(); }

    HRESULT CheckMediaType(const CMediaType* pmt) override {
        if (!pmt) return E_POINTER;
        return *pmt == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* pmt) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        return pmt->Set(m_type);
    }
    // Raises the downstream request where it is too small and never lowers it: a request for 1
    // buffer becomes 2, one for 5 stays 5.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES want = *request, got{};
        want.cBuffers = want.cBuffers > 2 ? want.cBuffers : 2;
        want.cbBuffer = m_layout.imageBytes > want.cbBuffer ? m_layout.imageBytes : want.cbBuffer;
        want.cbAlign = want.cbAlign > 0 ? want.cbAlign : 1;
        KF_RETURN_IF_FAILED(allocator->SetProperties(&want, &got));
        // The allocator may grant something other than what was asked, so the granted size
        // decides.
        return got.cbBuffer >= m_layout.imageBytes ? S_OK : E_FAIL;
    }
    // Leaving Stopped: the allocator is committed, then the stream starts.
    HRESULT Active() override {
        KF_RETURN_IF_FAILED(CBaseOutputPin::Active());
        // A worker that ran to its end is still joinable, and assigning a new thread over it would
        // terminate the process.
        EndWorker();
        m_stop = false;
        m_last = S_OK;
        m_worker = std::thread([this] { Stream(); });
        return S_OK;
    }
    // Stopping: the decommit wakes a worker waiting for a buffer; a stopped renderer refuses
    // the sample it was holding.
    HRESULT Inactive() override {
        // The flag goes up before the decommit so that a woken worker starts no further frame. The
        // join comes last, because a worker blocked waiting for a buffer could not finish before
        // the decommit.
        m_stop = true;
        const HRESULT hr = CBaseOutputPin::Inactive();
        EndWorker();
        return hr;
    }

    std::atomic<int> m_delivered{0};
    std::atomic<HRESULT> m_last{S_OK};

private:
    void EndWorker() {
        if (m_worker.joinable()) m_worker.join();
    }
    void Note(HRESULT hr) {
        HRESULT none = S_OK;
        // Stores only while m_last is still S_OK, so later failures cannot replace the first one.
        if (hr != S_OK) m_last.compare_exchange_strong(none, hr);
    }
    void Stream() {
        Note(DeliverNewSegment(0, m_frames * kFrameDuration, 1.0));
        for (int frame = 0; frame < m_frames && !m_stop; ++frame) {
            kf::ComPtr<IMediaSample> sample;
            HRESULT hr = GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0);
            if (FAILED(hr)) return Note(hr);
            BYTE* data = nullptr;
            if (FAILED(sample->GetPointer(&data)) || !data) return Note(E_POINTER);
            FillModel(frame, data, m_layout);
            // Frame 3 runs from 1200000 to 1600000, and its media time is 3 to 4.
            REFERENCE_TIME start = frame * kFrameDuration, stop = start + kFrameDuration;
            LONGLONG mediaStart = frame, mediaStop = frame + 1;
            sample->SetTime(&start, &stop);
            sample->SetMediaTime(&mediaStart, &mediaStop);
            sample->SetSyncPoint(TRUE);
            sample->SetActualDataLength(m_layout.imageBytes);
            hr = Deliver(sample.Get());
            // S_FALSE ends the stream too, as it is downstream's way of refusing more data. The
            // refused frame is not counted and no end of stream follows.
            if (hr != S_OK) return Note(hr);
            ++m_delivered;
        }
        if (!m_stop) Note(DeliverEndOfStream());
    }

    const kftest::FrameLayout m_layout;
    const CMediaType m_type;
    const int m_frames;
    std::atomic<bool> m_stop{false};
    std::thread m_worker;
};

CPrerollSource::CPrerollSource() : CBaseFilter(nullptr, &m_filterLock, kClassId) {}

// Joins the worker through the pin's destructor while the filter's lock still exists.
CPrerollSource::~CPrerollSource() { m_pin.reset(); }

// On any failure `out` is left empty; a source handed out always has its pin, which the accessors
// below rely on.
HRESULT CPrerollSource::Create(int32_t width, int32_t height, int frameCount, kf::ComPtr<CPrerollSource>& out) {
    out.Reset();
    if (width < 1 || height < 1 || frameCount < 1) return E_INVALIDARG;
    kf::ComPtr<CPrerollSource> source(new (std::nothrow) CPrerollSource());
    if (!source) return E_OUTOFMEMORY;
    source->m_pin.reset(new (std::nothrow)
                            CPrerollPin(source.Get(), kftest::MakeLayout(width, height, false), frameCount));
    if (!source->m_pin) return E_OUTOFMEMORY;
    out = std::move(source);
    return S_OK;
}

CBasePin* CPrerollSource::GetPin(int n) { return n == 0 ? m_pin.get() : nullptr; }
int CPrerollSource::FramesDelivered() const { return m_pin->m_delivered.load(); }
HRESULT CPrerollSource::LastDeliverResult() const { return m_pin->m_last.load(); }

}  // namespace kftest
