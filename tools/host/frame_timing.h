// Where each decoded frame goes in the output, from the frames' own times.
// ConstantRate: an output of constant rate, so that an input of variable rate keeps its timing:
// a frame whose time lies past the next free slot is preceded by copies of the frame before it
// (or, at the start, by copies of itself), a frame that falls on a slot already taken is left
// out, and the last frame is repeated up to the end of the video. A constant-rate input gives
// every frame one slot.
// FineTicks: an output on a fine tick whose ticks without a frame hold nothing, so that every
// frame is written once, at its own time to the nearest tick.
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

class FineTicks {
public:
    // `rate` / `scale` ticks a second (both more than 0).
    FineTicks(int64_t rate, int64_t scale) : m_rate(rate), m_unit(scale * 10000000) {}

    // The empty ticks before a frame starting at `start` (100-ns units from the video's start),
    // which then takes the tick after them: its own, or, when that is taken (two frames
    // within one tick, or a time that goes back), the next free one.
    int64_t Place(int64_t start) {
        const int64_t tick = Tick(start);
        const int64_t empty = tick > m_ticks ? tick - m_ticks : 0;
        if (tick < m_ticks) ++m_moved;
        m_ticks += empty + 1;
        return empty;
    }

    // A frame without a time: the next tick, none empty before it.
    int64_t Next() {
        ++m_ticks;
        return 0;
    }

    // The empty ticks after the last frame up to `end`, where the video ends.
    int64_t Finish(int64_t end) {
        const int64_t tick = Tick(end);
        const int64_t empty = tick > m_ticks && m_ticks > 0 ? tick - m_ticks : 0;
        m_ticks += empty;
        return empty;
    }

    int64_t Ticks() const { return m_ticks; }
    // Frames that went to a later tick than their own.
    int64_t Moved() const { return m_moved; }

private:
    int64_t Tick(int64_t t) const {
        if (t <= 0) return 0;
        return (2 * t * m_rate + m_unit) / (2 * m_unit);
    }

    const int64_t m_rate, m_unit;
    int64_t m_ticks = 0;
    int64_t m_moved = 0;
};

}  // namespace host
