// CFrameSink: an end of the host's graph. Its one input pin, "Input", takes uncompressed
// RGB24 video (or, made for audio, PCM audio) and hands every frame (or audio buffer), on the
// streaming thread, to a FrameHandler; end of stream, a handler's "enough" and the first
// failure are signalled on an event the host waits on. It renders as fast as samples come (no
// clock), and says it is a renderer so the graph counts it as one.
#pragma once
#include <windows.h>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base_filter.h"
#include "input_pin.h"
#include "com_ptr.h"
#include "failure.h"
#include "frame_format.h"
#include "handles.h"

namespace host {

// What a handler says after each buffer: go on, or no more is wanted (the sink then ends as
// at end of stream).
enum class Wanted { More, Enough };

class FrameHandler {
public:
    virtual ~FrameHandler() = default;
    // Frame `index` (from 0) of the connected format, ImageSize() bytes. A failure stops the
    // stream.
    virtual Expected<Wanted> OnFrame(LONG index, const BYTE* frame) = 0;
    // Audio bytes of the connected PCM format; `start` is the buffer's stream time when
    // hasTime.
    virtual Expected<Wanted> OnAudio(const BYTE* data, LONG bytes, bool hasTime, REFERENCE_TIME start) = 0;
};

class CFrameSink;

class CFrameSinkPin : public CBaseInputPin {
public:
    CFrameSinkPin(CFrameSink* filter, CCritSec* lock);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

private:
    HRESULT TakeMediaType(const CMediaType* pmt);

    CFrameSink* const m_sink;
};

class CFrameSink : public CBaseFilter, public IAMFilterMiscFlags {
public:
    // The handler is set before the graph runs; frames arriving without one fail the stream.
    CFrameSink(FrameHandler* handler, HRESULT* phr, bool audio = false);
    ~CFrameSink() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }
    STDMETHODIMP Pause() override;  // a new run starts counting from 0

    // Signalled at end of stream and at the first failure.
    HANDLE DoneEvent() const { return m_done.Get(); }
    bool Finished() const { return m_finished.load(); }
    // The first failure; Ok while there is none.
    Status FirstFailure() const;
    LONG FramesReceived() const { return m_frames.load(); }
    void SetHandler(FrameHandler* handler) { m_handler = handler; }
    // The connected format; valid once the input is connected.
    const FrameFormat& Format() const { return m_format; }
    bool IsAudio() const { return m_audio; }
    // The connected audio format (a WAVEFORMATEX); valid once an audio sink is connected.
    const std::vector<BYTE>& AudioFormat() const { return m_audioFormat; }

private:
    friend class CFrameSinkPin;
    HRESULT OnSample(IMediaSample* sample);
    Expected<Wanted> HandSample(IMediaSample* sample);
    void OnEndOfStream();
    HRESULT Fail(Failure failure);

    CCritSec m_lock;
    CCritSec m_failureLock;  // guards m_failure
    FrameHandler* m_handler;
    const bool m_audio;
    std::vector<BYTE> m_audioFormat;
    std::unique_ptr<CFrameSinkPin> m_pin;
    FrameFormat m_format;
    kf::UniqueEvent m_done;
    std::atomic<LONG> m_frames{0};
    std::atomic<bool> m_finished{false};
    Status m_failure;
};

}  // namespace host
