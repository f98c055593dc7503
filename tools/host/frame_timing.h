// ConstantRate: where each decoded frame goes in an output of constant rate, from the frames'
// own times, so that an input of variable rate keeps its timing: a frame whose time lies past
// the next free slot is preceded by copies of the frame before it (or, at the start, by copies
// of itself), a frame that falls on a slot already taken is left out, and the last frame is
// repeated up to the end of the video. A constant-rate input gives every frame one slot.
#pragma once
#include <cstdint>

namespace host {

class ConstantRate {
public:
    // The output's rate: `rate` / `scale` frames a second (both more than 0).
    ConstantRate(int64_t rate, int64_t scale) : m_rate(rate), m_unit(scale * 10000000) {}

    struct Placement {
        int64_t repeats;  // copies of the frame before this one (of this one, at the start) first
        bool write;       // then this frame, once
    };

    // A frame starting at `start` (100-ns units from the video's start; negative: before it).
    Placement Place(int64_t start) {
        const int64_t slot = Slot(start);
        if (m_slots > 0 && slot < m_slots) {
            ++m_dropped;
            return {0, false};
        }
        const int64_t repeats = slot > m_slots ? slot - m_slots : 0;
        m_repeated += repeats;
        if (m_slots == 0) m_leading = repeats;
        m_slots += repeats + 1;
        return {repeats, true};
    }

    // Copies of the last frame that fill the output up to `end`, where the video ends.
    int64_t Finish(int64_t end) {
        const int64_t slot = Slot(end);
        const int64_t repeats = slot > m_slots && m_slots > 0 ? slot - m_slots : 0;
        m_repeated += repeats;
        m_slots += repeats;
        return repeats;
    }

    int64_t Slots() const { return m_slots; }
    int64_t Repeated() const { return m_repeated; }
    // Of those, the copies of the first frame before it: the video begins after the start.
    int64_t Leading() const { return m_leading; }
    int64_t Dropped() const { return m_dropped; }

private:
    // The nearest slot; a time halfway between two takes the earlier, so that a frame at the
    // very end of the video does not make the output longer than the video.
    int64_t Slot(int64_t t) const {
        if (t <= 0) return 0;
        return (2 * t * m_rate + m_unit - 1) / (2 * m_unit);
    }

    const int64_t m_rate, m_unit;  // a slot is m_unit / m_rate 100-ns units
    int64_t m_slots = 0;
    int64_t m_repeated = 0, m_dropped = 0, m_leading = 0;
};

}  // namespace host
