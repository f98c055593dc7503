// The host's sink filter: frames to the handler, end of stream and failures to the host.
#include "frame_sink.h"

#include <mmreg.h>
#include <uuids.h>

#include <cstring>
#include <new>

namespace host {

// Takes samples from the graph on the pin and passes them to the handler through the filter.
// Connecting stores the video or audio format, which later samples are measured against. Each
// sample then goes from Receive to OnSample and HandSample, and the handler's answer continues the
// stream, ends it or records a failure. The end and the first failure both set m_done, so a waiter
// tells them apart by Finished() and FirstFailure(). Pausing from the stopped state rearms the
// count, the end flag and the event.
CFrameSinkPin::CFrameSinkPin(CFrameSink* filter, CCritSec* lock)
    : CBaseInputPin(filter, lock, L"Input"), m_sink(filter) {}

namespace {

// Integer PCM as the system's decoders give it: 8, 16, 24 or 32 bits, 1 to 8 channels, as a
// plain WAVEFORMATEX or (how decoders give more than two channels) a WAVEFORMATEXTENSIBLE
// whose samples are integer PCM.
bool IsPcm(const AM_MEDIA_TYPE& mt) {
    // A plain PCM block may stop before cbSize, so 16 bytes are enough here; cbSize is read only
    // after the extensible size check below.
    if (mt.majortype != MEDIATYPE_Audio || mt.subtype != MEDIASUBTYPE_PCM || mt.formattype != FORMAT_WaveFormatEx ||
        !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX) - sizeof(WORD))
        return false;
    const WAVEFORMATEX* w = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    if (w->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        if (mt.cbFormat < sizeof(WAVEFORMATEXTENSIBLE) ||
            w->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX))
            return false;
        const WAVEFORMATEXTENSIBLE* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(w);
        // KSDATAFORMAT_SUBTYPE_PCM is the GUID of MEDIASUBTYPE_PCM.
        if (x->SubFormat != MEDIASUBTYPE_PCM || x->Samples.wValidBitsPerSample > w->wBitsPerSample) return false;
    } else if (w->wFormatTag != WAVE_FORMAT_PCM) {
        return false;
    }
    // The block size must agree with the other fields: 2 channels of 16 bits need 4 bytes, 6
    // channels of 24 bits need 18.
    return w->nChannels >= 1 && w->nChannels <= 8 && w->nSamplesPerSec >= 1000 && w->nSamplesPerSec <= 768000 &&
           (w->wBitsPerSample == 8 || w->wBitsPerSample == 16 || w->wBitsPerSample == 24 || w->wBitsPerSample == 32) &&
           w->nBlockAlign == w->nChannels * w->wBitsPerSample / 8;
}

// What may throw (strings and vectors that allocate) stays on this side of a COM entry point.
template <class Body>
HRESULT NoThrow(Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace

HRESULT CFrameSinkPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    if (m_sink->m_audio) return IsPcm(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    // Only a trial: f is thrown away, and the sink's format changes in TakeMediaType.
    FrameFormat f;
    return ReadRgb24Format(*pmt, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CFrameSinkPin::SetMediaType(const CMediaType* pmt) {
    return NoThrow([&] { return TakeMediaType(pmt); });
}

HRESULT CFrameSinkPin::TakeMediaType(const CMediaType* pmt) {
    KF_RETURN_IF_FAILED(CBaseInputPin::SetMediaType(pmt));
    if (m_sink->m_audio) {
        // The type is tested again before its block is read as a WAVEFORMATEX, so this does not
        // depend on an earlier CheckMediaType.
        if (!IsPcm(*pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
        // The format as written to the output: the extensible part (channel mask, valid bits)
        // kept, any further bytes a decoder appends left out.
        const WAVEFORMATEX* in = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat);
        const bool extensible = in->wFormatTag == WAVE_FORMAT_EXTENSIBLE;
        std::vector<BYTE>& format = m_sink->m_audioFormat;
        // The buffer starts as zeros because the copy below leaves cbSize out for plain PCM, where
        // the source block may not have it.
        format.assign(extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX), 0);
        std::memcpy(format.data(), in, extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX) - sizeof(WORD));
        WAVEFORMATEX* w = reinterpret_cast<WAVEFORMATEX*>(format.data());
        w->cbSize = extensible ? sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX) : 0;
        // Computed anew instead of copied: 48000 samples of 4 bytes give 192000. The limits in
        // IsPcm keep the product within 32 bits.
        w->nAvgBytesPerSec = w->nSamplesPerSec * w->nBlockAlign;
        return S_OK;
    }
    return ReadRgb24Format(*pmt, &m_sink->m_format) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CFrameSinkPin::Receive(IMediaSample* pSample) {
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    // Anything but S_OK from the base class goes back upstream, and the handler never sees the
    // sample.
    if (hr != S_OK) return hr;
    try {
        return m_sink->OnSample(pSample);
    } catch (...) {
        // Only the strings and vectors of a message or a buffer throw, when memory runs out.
        return NoThrow([&] {
            // Making this text allocates too and may throw again, hence the NoThrow around it.
            return m_sink->Fail({ExitFailed, E_OUTOFMEMORY, L"out of memory while taking a sample"});
        });
    }
}

STDMETHODIMP CFrameSinkPin::EndOfStream() {
    // An end that arrives while the pin is not streaming is ignored, yet still answered with S_OK.
    if (CheckStreaming() == S_OK) m_sink->OnEndOfStream();
    return S_OK;
}

// The event is manual-reset and starts unsignalled: once set, it stays set for every waiter until
// Pause resets it.
CFrameSink::CFrameSink(FrameHandler* handler, HRESULT* phr, bool audio)
    : CBaseFilter(nullptr, &m_lock, CLSID_NULL),
      m_handler(handler),
      m_audio(audio),
      m_done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    m_pin = std::make_unique<CFrameSinkPin>(this, &m_lock);
    // An error already in *phr is kept.
    if (!m_done && phr && SUCCEEDED(*phr)) *phr = kf::LastErrorResult();
}

CFrameSink::~CFrameSink() = default;

STDMETHODIMP CFrameSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFrameSink::Pause() {
    {
        const auto lock = m_lock.Hold();
        // Pausing a running graph keeps the count and the end flag; only a start from stopped
        // clears them. This comes before the base class's Pause, so the old state is gone before
        // the new run begins.
        if (m_State == State_Stopped) {
            m_frames = 0;
            m_finished = false;
            ResetEvent(m_done.Get());
        }
    }
    return CBaseFilter::Pause();
}

Status CFrameSink::FirstFailure() const {
    // The copy is made under the lock, as Fail may be writing on the streaming thread.
    const auto lock = const_cast<CCritSec&>(m_failureLock).Hold();
    return m_failure;
}

HRESULT CFrameSink::Fail(Failure failure) {
    // Taken now because failure is moved from below.
    const HRESULT hr = failure.hr;
    {
        const auto lock = m_failureLock.Hold();
        // The first failure wins; a later one still returns its own code to its caller.
        if (!m_failure.Ok()) return hr;
        m_failure = std::move(failure);
    }
    // Set after the failure is stored, so a waiter woken by the event finds it.
    SetEvent(m_done.Get());
    return hr;
}

// The sample to the handler, once it is known to hold what the connected type promises.
Expected<Wanted> CFrameSink::HandSample(IMediaSample* sample) {
    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    const LONG index = m_frames;
    // A video buffer may be longer than the image but not shorter: a 5x2 picture has 16-byte rows
    // and needs 32 bytes. Audio has no least length.
    if (FAILED(sample->GetPointer(&data)) || !data || length < 0 ||
        (!m_audio && static_cast<size_t>(length) < m_format.ImageSize())) {
        if (m_audio) return Failure{ExitFailed, E_FAIL, L"an audio buffer has no data"};
        return Failure{ExitFailed, E_FAIL,
                       L"frame " + std::to_wstring(index + 1) + L" has " + std::to_wstring(length) +
                           L" bytes, fewer than a " + std::to_wstring(m_format.width) + L"x" +
                           std::to_wstring(m_format.height) + L" RGB24 frame needs (" +
                           std::to_wstring(m_format.ImageSize()) + L")"};
    }
    if (!m_handler)
        return Failure{ExitFailed, E_UNEXPECTED, L"a sample arrived before the sink had somewhere to put it"};
    SampleTime time;
    const HRESULT timed = sample->GetTime(&time.start, &time.stop);
    time.known = SUCCEEDED(timed);
    // The handler gets no stop before its start: start 400000 with stop 300000 becomes 400000 for
    // both.
    if (timed == VFW_S_NO_STOP_TIME || time.stop < time.start) time.stop = time.start;
    if (!m_audio) return m_handler->OnFrame(index, data, time);
    return m_handler->OnAudio(data, length, time);
}

HRESULT CFrameSink::OnSample(IMediaSample* sample) {
    // After the end, S_FALSE tells the upstream filter to send no more.
    if (m_finished) return S_FALSE;
    const Expected<Wanted> wanted = HandSample(sample);
    if (!wanted.Ok()) return Fail(wanted.Error());
    // Counted only once the handler has taken it, including the sample it answers with Enough; a
    // failed one is not counted.
    ++m_frames;
    if (*wanted == Wanted::More) return S_OK;
    OnEndOfStream();
    return S_FALSE;
}

void CFrameSink::OnEndOfStream() {
    // Both a handler's Enough and the upstream end of stream lead here; the exchange lets just the
    // first one signal and notify. The flag is up before the event is set, so a woken waiter sees
    // Finished() as true.
    if (m_finished.exchange(true)) return;
    SetEvent(m_done.Get());
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

}  // namespace host
