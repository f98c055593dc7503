// CTransformFilter and its pins: the two-pin plumbing, state changes under the two locks,
// and the per-sample call into a fresh output buffer.
#include "transform_filter.h"
#include <cstddef>
#include <new>
#include "handles.h"

// ------------------------------------------------------------------ CTransformInputPin

CTransformInputPin::CTransformInputPin(CTransformFilter* filter, const wchar_t* name)
    : CBaseInputPin(filter, filter->FilterLock(), name, L"In"), m_pTransformFilter(filter) {}

// The filter can refuse first; the base's checks run only once it has agreed.
HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
    KF_RETURN_IF_FAILED(m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin));
    return CBaseInputPin::CheckConnect(pPin);
}

// The filter hears of the break before the base carries it out. Its result is dropped, so a
// derived filter cannot prevent a disconnection.
HRESULT CTransformInputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
    KF_RETURN_IF_FAILED(m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin));
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* pmt) {
    const HRESULT hr = m_pTransformFilter->CheckInputType(pmt);
    if (hr != S_OK) return hr;
    CTransformOutputPin* output = m_pTransformFilter->OutputPin();
    const std::shared_ptr<const CMediaType> outputType = output ? output->ConnectionType() : nullptr;
    return outputType ? m_pTransformFilter->CheckTransform(pmt, outputType.get()) : S_OK;
}

// The base goes first, so the filter is told only of a type the pin has accepted.
HRESULT CTransformInputPin::SetMediaType(const CMediaType* pmt) {
    KF_RETURN_IF_FAILED(CBaseInputPin::SetMediaType(pmt));
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, pmt);
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* pSample) {
    const auto lock = m_pTransformFilter->ReceiveLock().Hold();
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    KF_RETURN_IF_FAILED(CheckSampleType(pSample));
    if (m_pTransformFilter->DiscardsSamples()) return S_OK;
    return m_pTransformFilter->Receive(pSample);
}

HRESULT CTransformInputPin::CheckSampleType(IMediaSample* pSample) {
    kf::UniqueMediaType attached;
    if (pSample->GetMediaType(attached.Put()) != S_OK || !attached) return S_OK;
    const CMediaType mt(*attached.Get());
    attached.Reset();
    if (!mt.IsValid() || CheckMediaType(&mt) != S_OK) return VFW_E_INVALIDMEDIATYPE;
    return IsConnectedWith(mt) ? S_OK : AdoptSampleType(mt);
}

HRESULT CTransformInputPin::AdoptSampleType(const CMediaType& mt) { return CBasePin::SetMediaType(&mt); }

STDMETHODIMP CTransformInputPin::EndOfStream() {
    // Waits for a sample still being processed, so the end of the stream cannot overtake it on its
    // way downstream.
    const auto lock = m_pTransformFilter->ReceiveLock().Hold();
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_pTransformFilter->EndOfStream();
}

STDMETHODIMP CTransformInputPin::BeginFlush() {
    // Takes the filter lock and not the receive lock: a streaming thread may hold the receive lock
    // while blocked downstream, and this flush is what frees it. Waiting for that lock here would
    // deadlock.
    const auto lock = m_pTransformFilter->FilterLock()->Hold();
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    // The input enters its flush before downstream is told, so no new sample slips in behind the
    // flush.
    KF_RETURN_IF_FAILED(CBaseInputPin::BeginFlush());
    return m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CTransformInputPin::EndFlush() {
    const auto lock = m_pTransformFilter->FilterLock()->Hold();
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    // The reverse order of BeginFlush: downstream leaves the flush before the input accepts
    // samples again. The base call runs even if downstream failed, so the input is not left
    // flushing; the downstream result is still the one returned.
    const HRESULT hr = m_pTransformFilter->EndFlush();
    CBaseInputPin::EndFlush();
    return hr;
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CBaseInputPin::NewSegment(tStart, tStop, dRate);
    return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

// ----------------------------------------------------------------- CTransformOutputPin

CTransformOutputPin::CTransformOutputPin(CTransformFilter* filter, const wchar_t* name)
    : CBaseOutputPin(filter, filter->FilterLock(), name, L"Out"),
      m_pTransformFilter(filter),
      m_seeking(static_cast<IPin*>(this), filter->InputPin()) {}

STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // m_seeking is a member whose IUnknown forwards to this pin, so a reference handed out here
    // keeps the pin itself. The interfaces are offered even with the input unconnected; their
    // calls then fail with VFW_E_NOT_CONNECTED.
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(&m_seeking), ppv);
    if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(&m_seeking), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
    KF_RETURN_IF_FAILED(m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin));
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
    // The base goes first here, opposite to the input pin, so the filter's hook runs on a
    // connection the base has already completed.
    KF_RETURN_IF_FAILED(CBaseOutputPin::CompleteConnect(pReceivePin));
    return m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
}

// QueryAccept comes here on any thread, so the input's type is read as a snapshot: a
// reconnection of the input meanwhile frees the type it replaces, not this one.
HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* pmt) {
    CTransformInputPin* input = m_pTransformFilter->InputPin();
    const std::shared_ptr<const CMediaType> inputType = input ? input->ConnectionType() : nullptr;
    // An output type can be judged only against an input type, so the input has to be connected
    // before the output.
    if (!inputType) return E_UNEXPECTED;
    return m_pTransformFilter->CheckTransform(inputType.get(), pmt);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt) {
    KF_RETURN_IF_FAILED(CBaseOutputPin::SetMediaType(pmt));
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    CTransformInputPin* input = m_pTransformFilter->InputPin();
    if (!input || !input->IsConnected()) return E_UNEXPECTED;
    return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

STDMETHODIMP CTransformOutputPin::Notify(IBaseFilter*, Quality q) {
    HRESULT hr = m_pTransformFilter->AlterQuality(q);
    if (hr != S_FALSE) return hr;
    CTransformInputPin* input = m_pTransformFilter->InputPin();
    IBaseFilter* self = static_cast<IBaseFilter*>(m_pTransformFilter);
    if (input->PassToQualitySink(self, q, hr)) return hr;
    const kf::ComPtr<IPin> upstream = input->ConnectedPeer();
    kf::ComPtr<IQualityControl> control;
    if (!upstream || FAILED(upstream->QueryInterface(IID_IQualityControl, control.PutVoid())) || !control) {
        return VFW_E_NOT_FOUND;
    }
    return control->Notify(self, q);
}

// -------------------------------------------------------------------- CTransformFilter

CTransformFilter::CTransformFilter(IUnknown* outer, REFCLSID clsid) : CBaseFilter(outer, &m_csFilter, clsid) {}

// The output pin goes first: its seeking pass-through refers to the input pin.
CTransformFilter::~CTransformFilter() {
    m_pOutput.reset();
    m_pInput.reset();
}

HRESULT CTransformFilter::CreatePins() { return MakePins<CTransformInputPin, CTransformOutputPin>(this); }

CBasePin* CTransformFilter::GetPin(int n) {
    // Once made, the pins stay until the filter goes: only their making takes the lock.
    if (!m_bPinsMade.load(std::memory_order_acquire)) {
        // Two threads may both find the flag false. The second waits here and then finds m_pInput
        // set, so the pins are made once. The acquire load pairs with the release store below, so
        // a thread that sees true also sees finished pins.
        const auto lock = m_csFilter.Hold();
        // On failure the flag stays false, and a later call comes through here again.
        if (!m_pInput && FAILED(CreatePins())) return nullptr;
        m_bPinsMade.store(true, std::memory_order_release);
    }
    if (n == 0) return m_pInput.get();
    if (n == 1) return m_pOutput.get();
    return nullptr;
}

STDMETHODIMP CTransformFilter::Stop() {
    // Lock order is filter lock, then receive lock, here and in Pause. Code that runs under the
    // receive lock must not wait for the filter lock, or it can deadlock with Stop.
    const auto lock = m_csFilter.Hold();
    if (m_State == State_Stopped) return S_OK;
    // Refuse further samples and wake a streaming thread waiting for a buffer first, then
    // wait for the sample in progress.
    if (m_pInput && m_pInput->IsConnected()) m_pInput->Inactive();
    if (m_pOutput && m_pOutput->IsConnected()) m_pOutput->Inactive();
    HRESULT hr = S_OK;
    {
        const auto receive = m_csReceive.Hold();
        // m_bStreaming is true only after a StartStreaming that succeeded, so the two hooks stay
        // paired; a filter paused without an input or output gets no StopStreaming.
        if (m_bStreaming) hr = StopStreaming();
        m_bStreaming = false;
    }
    // The filter counts as stopped even if StopStreaming failed; the failure is only reported
    // through hr.
    m_State = State_Stopped;
    // Lets the next Pause without an input send the end of stream again.
    m_bEOSDelivered = false;
    return hr;
}

STDMETHODIMP CTransformFilter::Pause() {
    const auto lock = m_csFilter.Hold();
    HRESULT hr = S_OK;
    const bool inputConnected = m_pInput && m_pInput->IsConnected();
    const bool outputConnected = m_pOutput && m_pOutput->IsConnected();
    // Connections change only while stopped, so this holds until the next stop.
    if (m_State == State_Stopped) m_bDiscarding = !outputConnected;
    if (m_State == State_Paused) {
        // nothing to change
    } else if (!inputConnected) {
        // Nothing will ever arrive: tell downstream at once so that it can complete.
        if (outputConnected && !m_bEOSDelivered) {
            // The flag is set whatever this returns, so going from pause to run and back does not
            // send a second end of stream before the next stop.
            m_pOutput->DeliverEndOfStream();
            m_bEOSDelivered = true;
        }
        m_State = State_Paused;
    } else if (!outputConnected) {
        // Nothing downstream yet (a branch that nothing renders): the input takes every
        // sample and drops it, so upstream streams on without an error.
        hr = CBaseFilter::Pause();
    } else {
        // Pausing from the running state must not start streaming a second time, so only a start
        // from stopped calls StartStreaming.
        const bool starting = m_State == State_Stopped;
        if (starting) {
            const auto receive = m_csReceive.Hold();
            // Runs before CBaseFilter::Pause, so a derived filter has finished its preparations
            // before samples are let in.
            hr = StartStreaming();
            m_bStreaming = SUCCEEDED(hr);
        }
        if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
        // Undoes only what this call began: a failed pause from running leaves streaming as it
        // was.
        if (FAILED(hr) && starting && m_bStreaming) {
            // All or nothing: the pins are inactive again (CBaseFilter::Pause saw to that),
            // so undo the start too and stay stopped.
            const auto receive = m_csReceive.Hold();
            StopStreaming();
            m_bStreaming = false;
        }
    }
    // Reset on every successful or failed Pause, even a repeated one. The next skipped sample can
    // then raise EC_QUALITY_CHANGE again, and an earlier skip no longer marks the next output as
    // discontinuous.
    m_bSampleSkipped = false;
    m_bQualityChanged = false;
    return hr;
}

// A derived filter that keeps the base Receive has to override this, or each media sample fails
// with E_UNEXPECTED.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }
// S_FALSE lets the output pin's Notify pass the message on; S_OK would swallow it.
HRESULT CTransformFilter::AlterQuality(Quality) { return S_FALSE; }
HRESULT CTransformFilter::StartStreaming() { return S_OK; }
HRESULT CTransformFilter::StopStreaming() { return S_OK; }
HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION) { return S_OK; }
HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }

bool CTransformFilter::IsControlSample(IMediaSample* pSample) {
    kf::ComPtr<IMediaSample2> sample2;
    // A sample without IMediaSample2 has no stream id to read and is treated as ordinary media, as
    // is one whose properties cannot be read.
    if (FAILED(pSample->QueryInterface(IID_IMediaSample2, sample2.PutVoid())) || !sample2) return false;
    // Only the fields up to the stream id: the rest would hand out the sample's type.
    AM_SAMPLE2_PROPERTIES props{};
    const DWORD size = offsetof(AM_SAMPLE2_PROPERTIES, pMediaType);
    if (FAILED(sample2->GetProperties(size, reinterpret_cast<BYTE*>(&props)))) return false;
    return props.dwStreamId != AM_STREAM_MEDIA;
}

// Maps the three outcomes of Transform: a failure goes back upstream, S_FALSE drops the output but
// tells upstream S_OK so that it keeps sending, and any other success delivers the buffer.
HRESULT CTransformFilter::DeliverTransformed(HRESULT transformResult, IMediaSample* pOut) {
    if (FAILED(transformResult)) return transformResult;
    if (transformResult == S_FALSE) {
        m_bSampleSkipped = true;
        // exchange returns the old value, so only the first skip since the last Pause sends the
        // event: the first finds false, later ones find true.
        if (!m_bQualityChanged.exchange(true)) NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
        return S_OK;
    }
    m_bSampleSkipped = false;
    return m_pOutput->Deliver(pOut);
}

HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
    // Control data goes downstream as the same sample, with no output buffer and no Transform.
    if (IsControlSample(pSample)) return m_pOutput->Deliver(pSample);
    kf::ComPtr<IMediaSample> out;
    KF_RETURN_IF_FAILED(InitializeOutputSample(pSample, out));
    // Transform runs first, as an argument. The local reference to the output buffer ends on
    // return, so a receiver that keeps the sample needs its own.
    return DeliverTransformed(Transform(pSample, out.Get()), out.Get());
}

void CTransformFilter::CopySampleProperties(IMediaSample* from, IMediaSample* to) {
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = from->GetTime(&start, &stop);
    if (hr == S_OK) {
        to->SetTime(&start, &stop);
    } else if (hr == VFW_S_NO_STOP_TIME) {
        to->SetTime(&start, nullptr);
    } else {
        to->SetTime(nullptr, nullptr);
    }
    if (from->GetMediaTime(&start, &stop) == S_OK) {
        to->SetMediaTime(&start, &stop);
    } else {
        to->SetMediaTime(nullptr, nullptr);
    }
    to->SetSyncPoint(from->IsSyncPoint() == S_OK);
    to->SetPreroll(from->IsPreroll() == S_OK);
    to->SetDiscontinuity(from->IsDiscontinuity() == S_OK);
}

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pIn, kf::ComPtr<IMediaSample>& out) {
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timed = pIn->GetTime(&start, &stop);
    DWORD flags = 0;
    if (m_bSampleSkipped) flags |= AM_GBF_PREVFRAMESKIPPED;
    if (pIn->IsSyncPoint() != S_OK) flags |= AM_GBF_NOTASYNCPOINT;
    // The times are passed only as far as they exist: with VFW_S_NO_STOP_TIME the call counts as
    // succeeded, so start is given and stop is null. This can wait for a free buffer, which is why
    // Stop makes the output inactive before it takes the receive lock.
    KF_RETURN_IF_FAILED(m_pOutput->GetDeliveryBuffer(out.Put(), SUCCEEDED(timed) ? &start : nullptr,
                                                     timed == S_OK ? &stop : nullptr, flags));
    // Has to come before the discontinuity is set below, since it copies the input's own flag and
    // would overwrite it.
    CopySampleProperties(pIn, out.Get());
    // The frame before this one never went out.
    if (m_bSampleSkipped) out->SetDiscontinuity(TRUE);
    return S_OK;
}

namespace {
// With our output unconnected the stream ends here: for upstream that is no failure.
HRESULT NothingDownstreamIsFine(HRESULT hr) { return hr == VFW_E_NOT_CONNECTED ? S_OK : hr; }
}  // namespace

// Only VFW_E_NOT_CONNECTED is turned into S_OK; other errors from downstream still reach upstream.
// The input pin calls this under the receive lock, but the two flush methods under the filter
// lock.
HRESULT CTransformFilter::EndOfStream() { return NothingDownstreamIsFine(m_pOutput->DeliverEndOfStream()); }
HRESULT CTransformFilter::BeginFlush() { return NothingDownstreamIsFine(m_pOutput->DeliverBeginFlush()); }
HRESULT CTransformFilter::EndFlush() { return NothingDownstreamIsFine(m_pOutput->DeliverEndFlush()); }

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    return NothingDownstreamIsFine(m_pOutput->DeliverNewSegment(tStart, tStop, dRate));
}
