// The stamp text of each display mode: frame number, the clocks at 30 (plain or drop
// adjusted), 24 and 18 frames a second, and the footage counts. Digits are produced by hand so
// that no locale and no formatted-output routine takes part.
#include "stamp_text.h"

namespace kf {
namespace {

// Appends `value` in decimal with at least `minDigits` digits, zeros in front; a value with
// more digits is written whole.
char* AppendNumber(char* out, uint32_t value, int minDigits) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int pad = minDigits - n; pad > 0; --pad) *out++ = '0';
    while (n > 0) *out++ = digits[--n];
    return out;
}

char* AppendText(char* out, const char* text) {
    while (*text != '\0') *out++ = *text++;
    return out;
}

// hours:minutes:seconds<last>frames at `fps` frames a second; the hours keep growing past 24.
char* AppendClock(char* out, uint64_t frames, uint32_t fps, char last) {
    const uint64_t perMinute = 60u * fps, perHour = 3600u * fps;
    // The hours of a 64-bit count below 2^33 at 18 frames a second and more fit 32 bits.
    const uint32_t hours = static_cast<uint32_t>(frames / perHour);
    uint32_t rest = static_cast<uint32_t>(frames % perHour);
    out = AppendNumber(out, hours, 2);
    *out++ = ':';
    out = AppendNumber(out, rest / static_cast<uint32_t>(perMinute), 2);
    rest %= static_cast<uint32_t>(perMinute);
    *out++ = ':';
    out = AppendNumber(out, rest / fps, 2);
    *out++ = last;
    return AppendNumber(out, rest % fps, 2);
}

char* AppendFootage(char* out, uint32_t count, uint32_t perFoot, const char* feetLabel, const char* framesLabel) {
    out = AppendText(out, feetLabel);
    out = AppendNumber(out, count / perFoot, 3);
    out = AppendText(out, framesLabel);
    return AppendNumber(out, count % perFoot, 2);
}

// The drop adjustment skips two frame numbers at every multiple of 18000 frames. The quotient
// is unsigned and the sum 64-bit, so the clock runs forward over the whole 32-bit count range.
uint64_t DropAdjusted(uint32_t count) {
    return static_cast<uint64_t>(count) + 2u * static_cast<uint64_t>(count / 18000u);
}

}  // namespace

char* FormatStamp(uint32_t count, int32_t mode, char* out) {
    char* end = out;
    switch (mode) {
        case StampFrameCount: end = AppendNumber(out, count, 10); break;
        case StampClock30Drop: end = AppendClock(out, DropAdjusted(count), 30, ';'); break;
        case StampClock30: end = AppendClock(out, count, 30, ':'); break;
        case StampFeet72: end = AppendFootage(out, count, 72, "Feet ", " Frames "); break;
        case StampFeet80: end = AppendFootage(out, count, 80, "Feet:", ", Frames:"); break;
        case StampFeet40: end = AppendFootage(out, count, 40, "Feet:", ", Frames:"); break;
        case StampClock24: end = AppendClock(out, count, 24, '.'); break;
        case StampClock18: end = AppendClock(out, count, 18, '.'); break;
        default: break;
    }
    *end = '\0';
    return out;
}

}  // namespace kf
