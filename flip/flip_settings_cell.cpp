// The flip filter's sequence-locked settings (see flip_settings_cell.h).
#include "flip_settings_cell.h"

namespace kf {

// Returns the odd number it left in the sequence (1 after the initial 0), which EndWrite needs.
// Until that call, readers and other writers keep waiting.
uint32_t FlipSettingsCell::BeginWrite() {
    // Writers take turns by moving the sequence from even to odd.
    SpinWait wait;
    uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
    for (;;) {
        // A failed exchange, spurious or lost to another writer, waits and loads again; acquire
        // orders this write after the previous EndWrite.
        if ((sequence & 1) == 0 && m_sequence.compare_exchange_weak(sequence, sequence + 1, std::memory_order_acquire,
                                                                    std::memory_order_relaxed))
            break;
        wait.Once();
        sequence = m_sequence.load(std::memory_order_relaxed);
    }
    // The odd sequence is seen before any of the stores that follow.
    std::atomic_thread_fence(std::memory_order_release);
    return sequence + 1;
}

void FlipSettingsCell::Store(int32_t width, int32_t height, int32_t mode) {
    m_width.store(width, std::memory_order_relaxed);
    m_height.store(height, std::memory_order_relaxed);
    // Derived within the same write, so no reader pairs a new width with the old stride.
    m_stride.store(ComputeStride(width), std::memory_order_relaxed);
    m_mode.store(mode, std::memory_order_relaxed);
}

// Release lets a reader that loads the even number see the four stores too; wrapping from
// 0xFFFFFFFF to 0 stays even.
void FlipSettingsCell::EndWrite(uint32_t begun) { m_sequence.store(begun + 1, std::memory_order_release); }

void FlipSettingsCell::Write(int32_t width, int32_t height, int32_t mode) {
    const uint32_t begun = BeginWrite();
    Store(width, height, mode);
    EndWrite(begun);
}

FlipSettingsCell::Value FlipSettingsCell::Read() const {
    SpinWait wait;
    for (;;) {
        const uint32_t before = m_sequence.load(std::memory_order_acquire);
        const Value v{{m_width.load(std::memory_order_relaxed), m_height.load(std::memory_order_relaxed),
                       m_stride.load(std::memory_order_relaxed)},
                      m_mode.load(std::memory_order_relaxed)};
        // Keeps the four relaxed loads ahead of the second sequence load: a copy that caught a
        // newer value finds the sequence moved and is dropped.
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1) == 0 && m_sequence.load(std::memory_order_relaxed) == before) return v;
        wait.Once();
    }
}

}  // namespace kf
