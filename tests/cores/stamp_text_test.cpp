// The stamp text: the documented table, the drop clock over the whole count range, the read-back
// of every clock and footage text, unknown modes, and the 26-byte bound on what is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "stamp_text.h"

namespace {

// FormatStamp returns a pointer into `out`, so the text has to be copied into the std::string
// before this frame ends. The copy stops at the terminator, which makes a mode that writes only
// the terminator an empty string.
std::string Stamp(uint32_t count, int32_t mode) {
    char out[kf::kStampTextBytes];
    return kf::FormatStamp(count, mode, out);
}

// `fps` is the base of the frames field when ReadClock turns a text back into a number, and `last`
// is the separator expected before that field.
struct ClockMode {
    int32_t mode;
    uint32_t fps;
    char last;
};
// The drop clock has to stay the first entry, because DropClockNeverRunsBackwards takes it as
// kClocks[0].
constexpr ClockMode kClocks[] = {
    {StampClock30Drop, 30, ';'}, {StampClock30, 30, ':'}, {StampClock24, 24, '.'}, {StampClock18, 18, '.'}};

// Reads a clock text back into frames; fails the test when its shape is wrong.
uint64_t ReadClock(const std::string& text, const ClockMode& clock) {
    // Everything starts at zero because the EXPECT checks below don't stop the function: after a
    // partial match the remaining arithmetic still works on defined values.
    unsigned h = 0, m = 0, s = 0, f = 0;
    int hEnd = 0, mEnd = 0, sEnd = 0, fEnd = 0;
    char sep1 = 0, sep2 = 0, sep3 = 0;
    // %n stores how many characters have been consumed so far and does not count as a conversion,
    // so a full match returns 7: four numbers and three separators.
    const int got = std::sscanf(text.c_str(), "%u%n%c%u%n%c%u%n%c%u%n", &h, &hEnd, &sep1, &m, &mEnd, &sep2, &s, &sEnd,
                                &sep3, &f, &fEnd);
    EXPECT_EQ(got, 7) << text;
    // sscanf ignores whatever follows the last field, so only this comparison catches trailing
    // characters.
    EXPECT_EQ(static_cast<size_t>(fEnd), text.size()) << text;
    // Hours are padded to two digits but may grow beyond them, as in 19886:19:01;25, so this is a
    // lower bound while the other fields have an exact width.
    EXPECT_GE(hEnd, 2) << text;
    EXPECT_EQ(mEnd - hEnd, 3) << text;  // separator and two digits
    EXPECT_EQ(sEnd - mEnd, 3) << text;
    EXPECT_EQ(fEnd - sEnd, 3) << text;
    EXPECT_EQ(sep1, ':');
    EXPECT_EQ(sep2, ':');
    EXPECT_EQ(sep3, clock.last) << text;
    EXPECT_LT(m, 60u);
    EXPECT_LT(s, 60u);
    EXPECT_LT(f, clock.fps);
    // 00:10:00;02 gives 600 seconds * 30 + 2 = 18002. The sum is widened to 64 bits because the
    // drop clock's last text, 39772:38:03;23, reads back as 4295444513, more than 32 bits hold.
    return ((uint64_t{h} * 60 + m) * 60 + s) * clock.fps + f;
}

// Counts that cross every digit-count boundary, the signed and unsigned limits, and a spread
// of others.
std::vector<uint32_t> SampleCounts() {
    std::vector<uint32_t> counts = {0, 1, 2147483647u, 2147483648u, 4294967294u, 4294967295u};
    // Each power of ten goes in together with its predecessor, such as 99 and 100, so both sides
    // of every change in length are covered.
    for (uint64_t p = 1; p <= 1000000000u; p *= 10) {
        counts.push_back(static_cast<uint32_t>(p - 1));
        counts.push_back(static_cast<uint32_t>(p));
    }
    // The fixed seed gives every caller the same counts, so a failure repeats. The unsigned
    // multiplication wraps modulo 2^32, which is what spreads the values over the whole range.
    uint32_t x = 12345;
    for (int i = 0; i < 2000; ++i) counts.push_back(x = x * 1664525u + 1013904223u);
    return counts;
}

}  // namespace

// The expected texts are written out by hand, so they also catch a mistake that ReadClock would
// share with the formatter. For instance 1800 in mode 4 is 22 * 80 + 40, hence 022 feet and 40
// frames.
TEST(StampText, DocumentedTable) {
    struct {
        uint32_t count;
        int32_t mode;
        const char* text;
    } cases[] = {
        {1, 0, "0000000001"},
        {1, 1, "00:00:00;01"},
        {1, 2, "00:00:00:01"},
        {1, 3, "Feet 000 Frames 01"},
        {1, 4, "Feet:000, Frames:01"},
        {1, 5, "Feet:000, Frames:01"},
        {1, 6, "00:00:00.01"},
        {1, 7, "00:00:00.01"},
        {0, 0, "0000000000"},
        {4294967295u, 0, "4294967295"},
        {30, 1, "00:00:01;00"},
        {1800, 1, "00:01:00;00"},
        {17999, 1, "00:09:59;29"},
        {18000, 1, "00:10:00;02"},
        {35999, 1, "00:20:00;01"},
        {36000, 1, "00:20:00;04"},
        {107999, 1, "01:00:00;09"},
        {2147483647u, 1, "19886:19:01;25"},
        // From 2^31 on the drop clock keeps running forward.
        {2147483648u, 1, "19886:19:01;26"},
        {4294967295u, 1, "39772:38:03;23"},
        {107999, 2, "00:59:59:29"},
        {2592000, 2, "24:00:00:00"},
        {72, 3, "Feet 001 Frames 00"},
        {1799, 3, "Feet 024 Frames 71"},
        {107999, 3, "Feet 1499 Frames 71"},
        {1800, 4, "Feet:022, Frames:40"},
        {1800, 5, "Feet:045, Frames:00"},
        {4294967295u, 5, "Feet:107374182, Frames:15"},
        {29, 6, "00:00:01.05"},
        {86400, 6, "01:00:00.00"},
        {29, 7, "00:00:01.11"},
        {64800, 7, "01:00:00.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(Stamp(c.count, c.mode), c.text) << c.count << " mode " << c.mode;
}

TEST(StampText, ClocksReadBackToTheirFrames) {
    for (const ClockMode& clock : kClocks) {
        for (uint32_t count : SampleCounts()) {
            // The drop clock skips two numbers at each multiple of 18000 counts: 36000 has passed
            // two of them and reads as 36004, which is 00:20:00;04. The other clocks read back to
            // the count itself.
            const uint64_t expected = clock.mode == StampClock30Drop ? uint64_t{count} + 2 * uint64_t{count / 18000}
                                                                     : count;
            EXPECT_EQ(ReadClock(Stamp(count, clock.mode), clock), expected) << count;
        }
    }
}

TEST(StampText, DropClockNeverRunsBackwards) {
    // Steps of one frame, and of three where two numbers are dropped at a multiple of 18000,
    // across the whole count range and closely around 2^31 and 2^32.
    const ClockMode& drop = kClocks[0];
    auto check = [&](uint32_t from, uint32_t to, uint32_t step) {
        uint64_t previous = ReadClock(Stamp(from, StampClock30Drop), drop);
        // The counter is 64 bits wide so that it can pass `to` when that is 4294967295; a 32-bit
        // one would wrap to a small value and the loop would not end.
        for (uint64_t c = uint64_t{from} + step; c <= to; c += step) {
            const uint64_t now = ReadClock(Stamp(static_cast<uint32_t>(c), StampClock30Drop), drop);
            // ASSERT leaves only the lambda, so the later check() calls still run after a failure
            // here.
            ASSERT_GT(now, previous) << c;
            // Larger steps can cross several multiples of 18000 at once, so an exact distance is
            // required only for single steps: 17999 to 18000 reads as 17999 to 18002, a distance
            // of 3.
            if (step == 1) {
                ASSERT_EQ(now - previous, c % 18000 == 0 ? 3u : 1u) << c;
            }
            previous = now;
        }
    };
    // 65537 * 65535 is exactly 4294967295, so this coarse walk ends on the last count.
    check(0, 4294967295u, 65537);
    check(2147483648u - 40000, 2147483648u + 40000, 1);
    check(4294967295u - 40000, 4294967295u, 1);
}

TEST(StampText, FootageReadsBackToTheCount) {
    // %n marks where the digits of feet and of frames begin and end.
    struct {
        int32_t mode;
        uint32_t perFoot;
        const char* pattern;
    } modes[] = {
        {StampFeet72, 72, "Feet %n%u%n Frames %n%u%n"},
        {StampFeet80, 80, "Feet:%n%u%n, Frames:%n%u%n"},
        {StampFeet40, 40, "Feet:%n%u%n, Frames:%n%u%n"},
    };
    for (const auto& m : modes) {
        for (uint32_t count : SampleCounts()) {
            const std::string text = Stamp(count, m.mode);
            unsigned feet = 0, frames = 0;
            int at[5] = {};
            // This has to be an ASSERT because the lines below use the stored offsets as indexes
            // into the text. %u reads decimal whatever the leading zeros, so 022 is 22.
            ASSERT_EQ(std::sscanf(text.c_str(), m.pattern, &at[0], &feet, &at[1], &at[2], &frames, &at[3]), 2) << text;
            EXPECT_EQ(static_cast<size_t>(at[3]), text.size()) << text;
            EXPECT_EQ(uint64_t{feet} * m.perFoot + frames, count) << text;
            EXPECT_LT(frames, m.perFoot);
            EXPECT_GE(at[1] - at[0], 3) << text;
            EXPECT_GE(at[3] - at[2], 2) << text;
            // Feet are padded to three digits, so a leading zero appears exactly below 100: 022
            // has one, 107374182 has none.
            EXPECT_EQ(text[at[0]] == '0', feet < 100) << text << ": zeros in front only as padding";
        }
    }
}

TEST(StampText, FrameCountHasTenDigits) {
    for (uint32_t count : SampleCounts()) {
        // Ten digits are enough for the largest 32-bit count, so no text is longer and 16 bytes
        // hold it with its terminator.
        char expected[16];
        std::snprintf(expected, sizeof expected, "%010u", static_cast<unsigned>(count));
        EXPECT_EQ(Stamp(count, StampFrameCount), expected);
    }
}

TEST(StampText, UnknownModesGiveTheEmptyText) {
    for (int32_t mode : {8, 9, 100, -1, INT32_MIN, INT32_MAX}) {
        char out[kf::kStampTextBytes];
        // The fill makes any write beyond the first byte visible in the out[1] check below.
        std::memset(out, 'x', sizeof out);
        // Both sides are char pointers, so this compares addresses: the function must hand back
        // the caller's buffer even for an unknown mode.
        EXPECT_EQ(kf::FormatStamp(12345, mode, out), out);
        EXPECT_EQ(out[0], '\0') << mode;
        EXPECT_EQ(out[1], 'x') << "only the terminator is written";
    }
}

TEST(StampText, NeverWritesPastTwentySixBytes) {
    // The buffer ends at a guard page: a longer text faults instead of passing.
    kftest::GuardedBuffer buffer(kf::kStampTextBytes);
    char* out = reinterpret_cast<char*>(buffer.Data());
    size_t longest = 0;
    for (int32_t mode = StampFrameCount; mode <= StampClock18; ++mode) {
        for (uint32_t count : SampleCounts()) {
            EXPECT_EQ(kf::FormatStamp(count, mode, out), out);
            longest = std::max(longest, std::strlen(out));
        }
    }
    // Equality shows that the bound is reached as well as kept: the text checked below has 25
    // characters and takes the 26th byte for its terminator.
    EXPECT_EQ(longest, kf::kStampTextBytes - 1);
    EXPECT_STREQ(kf::FormatStamp(4294967295u, StampFeet40, out), "Feet:107374182, Frames:15");
}
