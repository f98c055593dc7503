// Tests of where the frames of a variable-rate video go: in an output of constant rate (a frame
// repeated where the rate drops, left out where two fall on one slot) and on a fine tick (every
// frame once at its own tick).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frame_timing.h"

namespace {
// ---- the constant-rate output ----

TEST(ConstantRate, KeepsTheInputsTiming) {
    const int64_t t30 = 333333;  // the output at 30 a second
    struct Case {
        const char* name;
        std::vector<int64_t> starts;
        int64_t end;
        int64_t slots, repeated, dropped;
        int64_t leading = 0;  // of the repeated: before the first frame
    };
    std::vector<Case> cases;
    {
        Case constant{"constant rate, with a little jitter", {}, 30 * t30, 30, 0, 0};
        for (int i = 0; i < 30; ++i) constant.starts.push_back(i * t30 + (i % 3 - 1) * 20000);
        cases.push_back(constant);
        // A phone's variable rate: 30 frames at 30 a second, then 20 at 10 a second, 3 s in all.
        Case vfr{"30 at 30, then 20 at 10", {}, 30000000, 90, 40, 0};
        for (int i = 0; i < 30; ++i) vfr.starts.push_back(i * 10000000ll / 30);
        for (int i = 0; i < 20; ++i) vfr.starts.push_back(10000000 + i * 1000000ll);
        cases.push_back(vfr);
        // Twice the rate: every other frame falls on a taken slot.
        Case fast{"60 a second into 30", {}, 10000000, 30, 0, 30};
        for (int i = 0; i < 60; ++i) fast.starts.push_back(i * 10000000ll / 60);
        cases.push_back(fast);
        // The video starts a third of a second in: its first frame fills the slots before it.
        Case late{"starts late", {10 * t30, 11 * t30}, 12 * t30, 12, 10, 0};
        late.leading = 10;
        cases.push_back(late);
        // Times from before the start (a stream with a negative first time) take slot 0.
        Case early{"starts early", {-t30, 0, t30}, 2 * t30, 2, 0, 1};
        cases.push_back(early);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::ConstantRate rate(30, 1);
        int64_t written = 0;
        for (int64_t s : c.starts) {
            const host::ConstantRate::Placement p = rate.Place(s);
            written += p.repeats + (p.write ? 1 : 0);
            // Every written frame lands within half a frame of its own time.
            if (p.write && s >= 0) {
                EXPECT_LE(std::llabs((written - 1) * t30 - s), t30 / 2 + 1) << s;
            }
        }
        written += rate.Finish(c.end);
        EXPECT_EQ(written, c.slots);
        EXPECT_EQ(rate.Slots(), c.slots);
        EXPECT_EQ(rate.Repeated(), c.repeated);
        EXPECT_EQ(rate.Dropped(), c.dropped);
        EXPECT_EQ(rate.Leading(), c.leading);
    }
}

// On a fine tick every frame is written once, at its own tick; a frame whose tick is taken
// goes to the next free one.
TEST(FineTicks, EveryFrameOnceAtItsOwnTick) {
    struct Case {
        const char* name;
        std::vector<int64_t> starts;  // 100-ns units
        int64_t end;
        std::vector<int64_t> ticks;  // where each frame goes
        int64_t total, moved;
    };
    const Case cases[] = {
        {"30 a second, then 10", {0, 333333, 666667, 1000000, 2000000}, 3000000, {0, 33, 67, 100, 200}, 300, 0},
        {"two on one tick, and one going back", {0, 4000, 20000, 10000}, 40000, {0, 1, 2, 3}, 4, 2},
        {"starts late, and before 0", {-20000, 50000}, 60000, {0, 5}, 6, 0},
        {"the end before the last frame's: nothing after it", {0, 10000}, 5000, {0, 1}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::FineTicks ticks(1000, 1);
        std::vector<int64_t> at;
        int64_t next = 0;
        for (int64_t s : c.starts) {
            next += ticks.Place(s);
            at.push_back(next++);
        }
        EXPECT_EQ(at, c.ticks);
        EXPECT_EQ(next + ticks.Finish(c.end), c.total);
        EXPECT_EQ(ticks.Ticks(), c.total);
        EXPECT_EQ(ticks.Moved(), c.moved);
    }
}

TEST(ConstantRate, NothingWrittenNothingRepeated) {
    host::ConstantRate rate(25, 1);
    EXPECT_EQ(rate.Finish(10000000), 0);
    EXPECT_EQ(rate.Slots(), 0);
}

}  // namespace
