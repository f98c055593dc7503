// CPrerollSource: a push source that streams as the platform's sources do, from the moment it
// is paused: a worker thread started when the filter leaves Stopped sends NewSegment, the
// frames 0 .. frameCount - 1 (the picture model of platform_graph_support.h) and EndOfStream, and a
// paused renderer holds it in Deliver until the graph runs. The platform's graph manager runs a
// graph only once its renderers have a sample in pause, so a source that waits for Run (the
// harness's CTestSource) never starts in front of the Null Renderer. Every pause from Stopped
// starts again at frame 0; there is no seeking.
#pragma once
#include <windows.h>
#include <strmif.h>

#include <atomic>
#include <memory>

#include "base_filter.h"
#include "com_ptr.h"
#include "critsec.h"
#include "harness.h"

namespace kftest {

class CPrerollPin;

class CPrerollSource : public CBaseFilter {
public:
    static HRESULT Create(int32_t width, int32_t height, int frameCount, kf::ComPtr<CPrerollSource>& out);
    ~CPrerollSource() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    // Samples Deliver accepted since creation, and the first result of the last stream that was
    // not S_OK (a stop's refusal included); S_OK when none.
    int FramesDelivered() const;
    HRESULT LastDeliverResult() const;

private:
    CPrerollSource();
    static const CLSID kClassId;
    friend class CPrerollPin;
    CCritSec m_filterLock;
    std::unique_ptr<CPrerollPin> m_pin;
};

}  // namespace kftest
