// The flip filter's settings (width, height, stride, mode) in a sequence-locked cell: a writer
// stores them between two steps of a sequence number, and a reader copies all four, copying
// again when a write overlapped its copy. A reader never blocks a writer and, with no write
// in progress, takes no lock and makes no call: it loads five values.
//
// Whoever has to wait (a reader during a write, a writer while another writes) spins with the
// processor's pause hint for a few hundred tries and then gives the processor away: a writer
// pre-empted between its stores must be able to run again and finish them, even when the
// waiting thread has the higher priority or both share one processor.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "flip_mode.h"
#include "frame_geometry.h"

namespace kf {

// The wait of one thread for another's few stores: YieldProcessor for kSpins tries, then
// SwitchToThread (or Sleep(0) when no thread of this processor is ready) for kSwitches tries,
// then Sleep(1) each time, which lets a thread of any priority on any processor run.
class SpinWait {
public:
    static constexpr int kSpins = 256;
    static constexpr int kSwitches = 16;

    void Once() {
        if (m_tries < kSpins) {
            ++m_tries;
            YieldProcessor();
        } else if (m_tries < kSpins + kSwitches) {
            ++m_tries;
            if (!SwitchToThread()) Sleep(0);
        } else {
            Sleep(1);
        }
    }

private:
    int m_tries = 0;
};

class FlipSettingsCell {
public:
    struct Value {
        FrameGeometry geometry;
        int32_t mode;
    };

    // Stores width, height, the stride that width gives, and mode, as one change.
    void Write(int32_t width, int32_t height, int32_t mode);
    // One consistent copy, as the next sample would use it.
    Value Read() const;

    // Write is BeginWrite, the stores, EndWrite. Separately for tests that hold a write open.
    uint32_t BeginWrite();
    void Store(int32_t width, int32_t height, int32_t mode);
    void EndWrite(uint32_t begun);

private:
    // Odd while a write is in progress.
    std::atomic<uint32_t> m_sequence{0};
    std::atomic<int32_t> m_width{kDefaultGeometry.width};
    std::atomic<int32_t> m_height{kDefaultGeometry.height};
    std::atomic<int32_t> m_stride{kDefaultGeometry.stride};
    std::atomic<int32_t> m_mode{FlipMirror};
};

}  // namespace kf
