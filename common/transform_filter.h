// CTransformFilter: one input pin "Input" (id "In") and one output pin "Output" (id "Out"),
// made on first use, with the per-sample call Transform(in, out) into a fresh output buffer.
// The in-place variant (transform_inplace.h) builds on it.
//
// Locks, always in this order: m_csFilter (state, connections, flushing) and then
// m_csReceive (one sample at a time, taken by the input pin around Receive and EndOfStream).
// Stop takes the filter lock, decommits the allocator of its own output buffers (so that a
// streaming thread waiting for one wakes up; buffers that come from upstream are upstream's to
// decommit) and then waits for the receive lock, that is for the sample in progress.
// Flushing takes only the filter lock: a streaming thread blocked downstream must be woken by
// the flush, not wait for it.
//
// Who takes what, and on which thread:
//   application thread   Stop, Pause, Run            filter lock, then receive lock
//                        Connect, ReceiveConnection,  filter lock
//                        Disconnect
//                        GetAllocator,                filter lock; NotifyAllocator only while
//                        NotifyAllocator,             stopped (VFW_E_WRONG_STATE else)
//                        GetAllocatorRequirements
//   upstream's thread    Receive, EndOfStream         receive lock (never the filter lock)
//                        NewSegment                   none; the peer is counted for the call
//   seeking thread       BeginFlush, EndFlush         filter lock (never the receive lock)
//   any thread           ConnectedTo,                 the pin's connection lock (a leaf), to
//                        ConnectionMediaType,         copy the peer (counted) or the type's
//                        QueryAccept, EnumMediaTypes  snapshot (see base_pin.h)
//                        SetSink, quality Notify      the input pin's quality sink lock, held
//                                                     across the sink's Notify (a leaf: a sink
//                                                     never calls back into our pins)
//                        GetState, GetSyncSource,     the filter's info lock (a leaf)
//                        QueryFilterInfo,
//                        JoinFilterGraph              (the graph's event sink is asked for
//                                                     before the lock is taken)
//                        QueryPinInfo, QueryId,       none
//                        FindPin, EnumPins
//                        IMediaSeeking and            none; the call goes to the pin
//                        IMediaPosition on "Output"   upstream of "Input"
// Downstream filters call back into our output pin from inside our Receive and EndOfStream
// (the receive lock is then held further up their thread), so nothing in the "any thread" rows
// may ever wait for the filter lock: Stop would hold it while waiting for that thread.
// The leaf locks are held only to copy a value, never across a call to another object (the
// quality sink lock excepted, as said). The filter's GetMediaType and CheckTransform run on any
// thread too (a peer's enumeration, QueryAccept): they read the input's type through
// ConnectionType(), never CurrentMediaType().
//
// A type may come with a sample (IMediaSample::GetMediaType), as the start of a type change
// that upstream agreed with QueryAccept. The input pin checks it by the rule QueryAccept
// answers by, the pin's CheckMediaType, one function for both: a type it refuses makes Receive
// refuse the sample with VFW_E_INVALIDMEDIATYPE, nothing delivered and nothing changed, and
// the filter takes the next samples as before. For the in-place pins that rule, while the
// other side is connected, takes only a type byte-equal to the one that side carries (the
// buffer passes through unchanged and downstream agreed to that type alone), so QueryAccept
// while streaming refuses every other type, and a connected in-place filter never changes
// type mid-stream. A type accepted that differs from the connection type (a branch with
// nothing downstream) replaces it from that sample on, on the streaming thread: the
// connection type is a snapshot (base_pin.h), so readers on other threads keep what they
// read, and CurrentMediaType() is for the streaming thread or under the filter lock while
// stopped.
//
// With the input connected and the output not (a branch that nothing renders yet), Pause
// activates the input all the same: Receive takes each sample and drops it untransformed
// (S_OK), and EndOfStream, BeginFlush, EndFlush and NewSegment answer S_OK, so upstream
// streams, flushes and seeks as usual and posts no error. StartStreaming is not called then.
#pragma once
#include <memory>
#include <new>
#include "base_filter.h"
#include "com_ptr.h"
#include "input_pin.h"
#include "output_pin.h"
#include "seeking_passthru.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
public:
    CTransformInputPin(CTransformFilter* filter, const wchar_t* name);

    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // The filter's CheckInputType, and while the output is connected its CheckTransform of
    // the type against the output's: what QueryAccept answers and what a type that comes
    // with a sample must pass.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;

    // The streaming check, then a type that comes with the sample (see the file comment),
    // then the filter's Receive.
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

protected:
    // A type that comes with a sample, on the streaming thread: none, S_OK; one that
    // CheckMediaType refuses, VFW_E_INVALIDMEDIATYPE (the sample is refused, nothing
    // changes); else it becomes the connection type from this sample on (AdoptSampleType).
    HRESULT CheckSampleType(IMediaSample* pSample);
    // Replaces the input's connection type (not through SetMediaType: the filter's hook is
    // for connections, under the filter lock). The in-place input replaces the output's too.
    virtual HRESULT AdoptSampleType(const CMediaType& mt);

    CTransformFilter* const m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
public:
    CTransformOutputPin(CTransformFilter* filter, const wchar_t* name);

    // Adds IMediaSeeking and IMediaPosition, passed to the pin upstream of our input.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // Needs a connected input: the filter's CheckTransform(input type, pmt).
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;

    // A quality message from downstream: the filter's AlterQuality answers it, or (S_FALSE)
    // it goes upstream, to the input pin's quality sink or the upstream pin.
    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;

protected:
    CTransformFilter* const m_pTransformFilter;
    CSeekingPassThru m_seeking;
};

class CTransformFilter : public CBaseFilter {
public:
    CTransformFilter(IUnknown* outer, REFCLSID clsid);
    ~CTransformFilter() override;

    int GetPinCount() override { return 2; }
    // Pin 0 is the input, pin 1 the output; both are made on the first call (nullptr when
    // memory runs out).
    CBasePin* GetPin(int n) override;

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    // The filter's verdicts and buffer needs.
    virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
    virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) = 0;
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;

    // S_OK delivers pOut; S_FALSE drops it (EC_QUALITY_CHANGE once until the next pause, the
    // sample is still taken); a failure goes back upstream and nothing is delivered.
    virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut);
    // S_FALSE: pass the message upstream; anything else is the answer to the sender.
    virtual HRESULT AlterQuality(Quality q);
    // Under both locks, on pause from stopped and on stop.
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();

    // Connection hooks, called by the pins under the filter lock.
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt);
    virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pPin);
    virtual HRESULT BreakConnect(PIN_DIRECTION direction);
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin);

    // Streaming, called by the input pin: Receive and EndOfStream with the receive lock held,
    // the flush calls with the filter lock held. The defaults pass each call downstream and
    // take an unconnected output as success.
    virtual HRESULT Receive(IMediaSample* pSample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    // True while the filter is active with nothing downstream (see the file comment).
    bool DiscardsSamples() const { return m_bDiscarding.load(std::memory_order_acquire); }

    // For the pins: the receive lock (the filter lock is FilterLock()) and each other, null
    // until GetPin has made them.
    CCritSec& ReceiveLock() { return m_csReceive; }
    CTransformInputPin* InputPin() const { return m_pInput.get(); }
    CTransformOutputPin* OutputPin() const { return m_pOutput.get(); }

protected:
    CCritSec m_csFilter;
    CCritSec m_csReceive;
    // Made on first use (GetPin) and kept until the filter goes; after the locks, so that
    // they go first.
    std::unique_ptr<CTransformInputPin> m_pInput;
    std::unique_ptr<CTransformOutputPin> m_pOutput;

    // Makes both pins; a derived filter with pins of its own overrides this with MakePins.
    virtual HRESULT CreatePins();
    // The input first: the output pin's seeking pass-through refers to it.
    template <class InputPin, class OutputPin, class Filter>
    HRESULT MakePins(Filter* self) {
        m_pInput.reset(new (std::nothrow) InputPin(self, L"Input"));
        if (m_pInput) m_pOutput.reset(new (std::nothrow) OutputPin(self, L"Output"));
        if (m_pOutput) return S_OK;
        m_pInput.reset();
        return E_OUTOFMEMORY;
    }
    // True when the sample belongs to a non-media stream (delivered untouched).
    static bool IsControlSample(IMediaSample* pSample);
    // The S_OK / S_FALSE / failure handling shared by both Receive paths.
    HRESULT DeliverTransformed(HRESULT transformResult, IMediaSample* pOut);
    // A delivery buffer carrying pIn's times and flags (not its content nor its type).
    HRESULT InitializeOutputSample(IMediaSample* pIn, kf::ComPtr<IMediaSample>& out);

    // Copies times, media times, sync point, preroll and discontinuity. A type attached to
    // the input sample describes the input: the in-place copy passes it on (its output
    // carries the input's type), a transform's output keeps its own.
    static void CopySampleProperties(IMediaSample* from, IMediaSample* to);

    std::atomic<bool> m_bPinsMade{false};
    // Set by Pause from stopped when the output is unconnected: samples are dropped.
    std::atomic<bool> m_bDiscarding{false};
    bool m_bEOSDelivered = false;
    bool m_bStreaming = false;  // StartStreaming succeeded and StopStreaming is owed
    // Written by the streaming thread, reset by Pause on an application thread.
    std::atomic<bool> m_bSampleSkipped{false};
    std::atomic<bool> m_bQualityChanged{false};
};
