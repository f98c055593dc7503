// The host's sink filter: frames to the handler, end of stream and failures to the host.
#include "frame_sink.h"

#include <mmreg.h>
#include <uuids.h>

#include <cstring>

namespace host {

CFrameSinkPin::CFrameSinkPin(CFrameSink* filter, CCritSec* lock)
    : CBaseInputPin(filter, lock, L"Input"), m_sink(filter) {}

namespace {

// Integer PCM as the system's decoders give it: 8, 16, 24 or 32 bits, 1 to 8 channels.
bool IsPcm(const AM_MEDIA_TYPE& mt) {
    if (mt.majortype != MEDIATYPE_Audio || mt.subtype != MEDIASUBTYPE_PCM || mt.formattype != FORMAT_WaveFormatEx ||
        !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX) - sizeof(WORD))
        return false;
    const WAVEFORMATEX* w = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    const bool pcmTag = w->wFormatTag == WAVE_FORMAT_PCM;
    return pcmTag && w->nChannels >= 1 && w->nChannels <= 8 && w->nSamplesPerSec >= 1000 &&
           w->nSamplesPerSec <= 768000 && (w->wBitsPerSample == 8 || w->wBitsPerSample == 16 ||
                                           w->wBitsPerSample == 24 || w->wBitsPerSample == 32) &&
           w->nBlockAlign == w->nChannels * w->wBitsPerSample / 8;
}

}  // namespace

HRESULT CFrameSinkPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    if (m_sink->m_audio) return IsPcm(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    FrameFormat f;
    return ReadRgb24Format(*pmt, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CFrameSinkPin::SetMediaType(const CMediaType* pmt) {
    KF_RETURN_IF_FAILED(CBaseInputPin::SetMediaType(pmt));
    if (m_sink->m_audio) {
        if (!IsPcm(*pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
        WAVEFORMATEX w = {};
        std::memcpy(&w, pmt->pbFormat, sizeof(WAVEFORMATEX) - sizeof(WORD));
        w.cbSize = 0;
        w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
        const BYTE* b = reinterpret_cast<const BYTE*>(&w);
        m_sink->m_audioFormat.assign(b, b + sizeof(w));
        return S_OK;
    }
    return ReadRgb24Format(*pmt, &m_sink->m_format) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CFrameSinkPin::Receive(IMediaSample* pSample) {
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    return m_sink->OnSample(pSample);
}

STDMETHODIMP CFrameSinkPin::EndOfStream() {
    if (CheckStreaming() == S_OK) m_sink->OnEndOfStream();
    return S_OK;
}

CFrameSink::CFrameSink(FrameHandler* handler, HRESULT* phr, bool audio)
    : CBaseFilter(nullptr, &m_lock, CLSID_NULL),
      m_handler(handler),
      m_audio(audio),
      m_done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    m_pin = std::make_unique<CFrameSinkPin>(this, &m_lock);
    if (!m_done && phr && SUCCEEDED(*phr)) *phr = HRESULT_FROM_WIN32(GetLastError());
}

CFrameSink::~CFrameSink() {
    if (m_done) CloseHandle(m_done);
}

STDMETHODIMP CFrameSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFrameSink::Pause() {
    {
        const auto lock = m_lock.Hold();
        if (m_State == State_Stopped) {
            m_frames = 0;
            m_finished = false;
            ResetEvent(m_done);
        }
    }
    return CBaseFilter::Pause();
}

HRESULT CFrameSink::Failure(std::wstring* message) const {
    const auto lock = const_cast<CCritSec&>(m_failureLock).Hold();
    if (message) *message = m_message;
    return m_failure;
}

void CFrameSink::Fail(HRESULT hr, std::wstring message) {
    {
        const auto lock = m_failureLock.Hold();
        if (FAILED(m_failure)) return;
        m_failure = hr;
        m_message = std::move(message);
    }
    SetEvent(m_done);
}

HRESULT CFrameSink::OnSample(IMediaSample* sample) {
    if (m_finished) return S_FALSE;
    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    const LONG index = m_frames;
    if (FAILED(sample->GetPointer(&data)) || !data || length < 0 ||
        (!m_audio && static_cast<size_t>(length) < m_format.FrameBytes())) {
        if (m_audio) Fail(E_FAIL, L"an audio buffer has no data");
        else
            Fail(E_FAIL, L"frame " + std::to_wstring(index + 1) + L" has " + std::to_wstring(length) +
                             L" bytes, fewer than a " + std::to_wstring(m_format.width) + L"x" +
                             std::to_wstring(m_format.height) + L" RGB24 frame needs (" +
                             std::to_wstring(m_format.FrameBytes()) + L")");
        return E_FAIL;
    }
    if (!m_handler) {
        Fail(E_UNEXPECTED, L"a sample arrived before the sink had somewhere to put it");
        return E_UNEXPECTED;
    }
    std::wstring error;
    HRESULT hr;
    if (m_audio) {
        REFERENCE_TIME start = 0, stop = 0;
        const bool hasTime = SUCCEEDED(sample->GetTime(&start, &stop));
        hr = m_handler->OnAudio(data, length, hasTime, start, &error);
    } else {
        hr = m_handler->OnFrame(index, data, &error);
    }
    if (FAILED(hr)) {
        Fail(hr, error);
        return hr;
    }
    m_frames = index + 1;
    if (hr == S_FALSE) OnEndOfStream();
    return hr;
}

void CFrameSink::OnEndOfStream() {
    if (m_finished.exchange(true)) return;
    SetEvent(m_done);
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

}  // namespace host
