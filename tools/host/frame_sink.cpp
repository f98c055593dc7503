// The host's sink filter: frames to the handler, end of stream and failures to the host.
#include "frame_sink.h"

namespace host {

CFrameSinkPin::CFrameSinkPin(CFrameSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"frame sink input pin", filter, lock, phr, L"Input"), m_sink(filter) {}

HRESULT CFrameSinkPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    FrameFormat f;
    return ReadRgb24Format(*pmt, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CFrameSinkPin::SetMediaType(const CMediaType* pmt) {
    KF_RETURN_IF_FAILED(CBaseInputPin::SetMediaType(pmt));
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

CFrameSink::CFrameSink(FrameHandler* handler, HRESULT* phr)
    : CBaseFilter(L"frame sink", nullptr, &m_lock, CLSID_NULL),
      m_handler(handler),
      m_done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    m_pin = std::make_unique<CFrameSinkPin>(this, &m_lock, phr);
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
        static_cast<size_t>(length) < m_format.FrameBytes()) {
        Fail(E_FAIL, L"frame " + std::to_wstring(index + 1) + L" has " + std::to_wstring(length) +
                         L" bytes, fewer than a " + std::to_wstring(m_format.width) + L"x" +
                         std::to_wstring(m_format.height) + L" RGB24 frame needs (" +
                         std::to_wstring(m_format.FrameBytes()) + L")");
        return E_FAIL;
    }
    if (!m_handler) {
        Fail(E_UNEXPECTED, L"a frame arrived before the sink had somewhere to put it");
        return E_UNEXPECTED;
    }
    std::wstring error;
    const HRESULT hr = m_handler->OnFrame(index, data, &error);
    if (FAILED(hr)) {
        Fail(hr, error);
        return hr;
    }
    m_frames = index + 1;
    return S_OK;
}

void CFrameSink::OnEndOfStream() {
    if (m_finished.exchange(true)) return;
    SetEvent(m_done);
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

}  // namespace host
