// CClipSource: the built-in clip as a DirectShow source filter. One output pin, "Output",
// offers a single RGB24 type (bottom-up, 30 frames a second) and, while the filter is active,
// a thread of its own pushes the frames of the moving test pattern, then end of stream.
#pragma once
#include <windows.h>
#include <atomic>
#include <memory>
#include <thread>

#include "base_filter.h"
#include "frame_pin.h"
#include "com_ptr.h"
#include "frame_format.h"

namespace host {

class CClipSource;

class CClipPin : public CFrameOutputPin {
public:
    CClipPin(CClipSource* filter, CCritSec* lock);
    ~CClipPin() override;
    // Paused from stopped: commit the allocator, start pushing. Stopped: end the push.
    HRESULT Active() override;
    HRESULT Inactive() override;

protected:
    const FrameFormat& SentFormat() const override;

private:
    void Push();
    void StopPushing();

    CClipSource* const m_source;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

class CClipSource : public CBaseFilter {
public:
    // A clip of `frames` frames of width x height pixels (a positive size whose frame fits in
    // 32 bits), frameTime 100 ns units apart.
    CClipSource(LONG width, LONG height, LONG frames, REFERENCE_TIME frameTime, HRESULT* phr);
    ~CClipSource() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }

    const FrameFormat& Format() const { return m_format; }
    LONG Frames() const { return m_frames; }
    // The one type the pin offers.
    void MakeMediaType(CMediaType* mt) const;

private:
    CCritSec m_lock;
    FrameFormat m_format;
    LONG m_frames;
    std::unique_ptr<CClipPin> m_pin;
};

}  // namespace host
