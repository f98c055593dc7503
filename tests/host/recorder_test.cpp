// Tests of the recorder: the frames of a piece placed by their times into the output, the
// snapshots by the frames written, the audio placed by its time with the container's priming
// skipped and a late start filled.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "recorder.h"

namespace {
// ---- the recorder ----

// An output that keeps what it is given: each frame's first byte ('.' for an empty tick), and
// the audio bytes.
class KeptOutput : public host::VideoOutput {
public:
    host::Status WriteFrame(const BYTE* frame) override {
        frames.push_back(frame[0]);
        return {};
    }
    host::Status WriteGap(LONG ticks) override {
        frames.insert(frames.end(), static_cast<size_t>(ticks), '.');
        return {};
    }
    host::Status WriteAudio(const BYTE* data, size_t bytes) override {
        audio.insert(audio.end(), data, data + bytes);
        return {};
    }
    host::Status Finish(bool) override { return {}; }
    ULONGLONG AudioBytes() const override { return audio.size(); }
    bool CanReadBack() const override { return false; }
    host::Status ReadFrame(LONG, BYTE*) override { return host::Failure{host::ExitFailed, E_NOTIMPL, L"not kept"}; }
    std::vector<BYTE> frames, audio;
};

host::FrameFormat TinyFormat() {
    host::FrameFormat f;
    f.width = 2, f.height = 2, f.stride = 8;
    return f;
}

host::SampleTime At(REFERENCE_TIME start, REFERENCE_TIME stop) { return host::SampleTime{true, start, stop}; }

TEST(Recorder, FramesByTheirTimesFromTheContainersStart) {
    // 10 a second; the container says the video starts 0.2 s into its times and lasts 1 s.
    // Frames 'a' at 0, 'b' at 0.1, then 'c' at 0.4 (two slots missing), 'd' at 0.5 and 'e' on
    // the same slot; the last frame lasts to the container's 1 s, or, for an input cut short,
    // to its own end.
    const struct {
        bool toOwnEnd;
        const char* frames;
        LONG repeated;
    } cases[] = {{false, "abbbcddddd", 6}, {true, "abbbcd", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        KeptOutput out;
        host::StreamStarts starts;
        starts.video = 2000000;
        starts.videoLength = 10000000;
        host::Recorder recorder(&out, TinyFormat(), host::AviRate{10, 1}, starts, {}, host::Piece{});
        std::vector<BYTE> frame(16);
        const std::pair<char, double> arrivals[] = {{'a', 0}, {'b', 0.1}, {'c', 0.4}, {'d', 0.5}, {'e', 0.52}};
        for (const auto& a : arrivals) {
            frame[0] = static_cast<BYTE>(a.first);
            const REFERENCE_TIME t = starts.video + static_cast<REFERENCE_TIME>(a.second * 1e7);
            ASSERT_TRUE(recorder.OnFrame(0, frame.data(), At(t, t + 1000000)).Ok());
        }
        ASSERT_TRUE(recorder.FinishVideo(c.toOwnEnd).Ok());
        EXPECT_EQ(std::string(out.frames.begin(), out.frames.end()), c.frames);
        EXPECT_EQ(recorder.Frames(), static_cast<LONG>(std::string(c.frames).size()));
        EXPECT_EQ(recorder.Repeated(), c.repeated);
        EXPECT_EQ(recorder.Dropped(), 1);
    }
}

TEST(Recorder, PieceOfSlotsAndFramesWithoutTimes) {
    KeptOutput out;
    host::Recorder recorder(&out, TinyFormat(), host::AviRate{10, 1}, {}, {}, host::Piece{2, 3});
    std::vector<BYTE> frame(16);
    std::vector<host::Wanted> wanted;
    for (char c : std::string("abcdefg")) {
        frame[0] = static_cast<BYTE>(c);
        const host::Expected<host::Wanted> w = recorder.OnFrame(0, frame.data(), host::SampleTime{});
        ASSERT_TRUE(w.Ok());
        wanted.push_back(*w);
        if (*w == host::Wanted::Enough) break;
    }
    EXPECT_EQ(std::string(out.frames.begin(), out.frames.end()), "cde");
    EXPECT_EQ(wanted.size(), 5u);
    EXPECT_EQ(wanted.back(), host::Wanted::Enough);
}

// On a fine tick (here 10 a second) the recorder writes every frame once with empty ticks
// between, the snapshots by the frames written, and a piece of ticks: the frame before the
// piece shows from its first tick, nothing after its last.
TEST(Recorder, FramesOnAFineTickKeepTheirOwnTimes) {
    struct Case {
        const char* name;
        host::Piece piece;
        const char* want;
        host::Wanted last;
    };
    const Case cases[] = {
        {"whole, to the container's end", {}, "ab..c...d.e...", host::Wanted::More},
        {"a piece from between two frames", {3, 6}, "bc...d", host::Wanted::Enough},
        {"a piece from between two frames to the end", {7, 0}, "cd.e...", host::Wanted::More},
    };
    // 'a' at 0, 'b' at 0.1, 'c' at 0.4, 'd' at 0.8 and 'e' at 0.9 on 1.0 with 'e' lasting to 1.4.
    const std::pair<char, double> arrivals[] = {{'a', 0}, {'b', 0.1}, {'c', 0.4}, {'d', 0.8}, {'e', 0.99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeptOutput out;
        host::StreamStarts starts;
        starts.video = 1000000;
        starts.videoLength = 14000000;
        host::Recorder recorder(&out, TinyFormat(), host::AviRate{10, 1}, starts, {{1, {}, false}, {-1, {}, false}},
                                c.piece, host::Placing::FineTicks);
        std::vector<BYTE> frame(16);
        host::Wanted wanted = host::Wanted::More;
        for (const auto& a : arrivals) {
            frame[0] = static_cast<BYTE>(a.first);
            const REFERENCE_TIME t = starts.video + static_cast<REFERENCE_TIME>(a.second * 1e7);
            const host::Expected<host::Wanted> w = recorder.OnFrame(0, frame.data(), At(t, t + 1000000));
            ASSERT_TRUE(w.Ok());
            wanted = *w;
            if (wanted == host::Wanted::Enough) break;
        }
        if (wanted == host::Wanted::More) {
            ASSERT_TRUE(recorder.FinishVideo().Ok());
        }
        EXPECT_EQ(std::string(out.frames.begin(), out.frames.end()), c.want);
        EXPECT_EQ(wanted, c.last);
        const std::string want(c.want);
        const LONG frames = static_cast<LONG>(want.size() - std::count(want.begin(), want.end(), '.'));
        EXPECT_EQ(recorder.Frames(), frames);
        EXPECT_EQ(recorder.Repeated(), 0);
        EXPECT_EQ(recorder.Dropped(), 0);
        // The second frame written and the last one.
        auto& snaps = recorder.Snapshots();
        ASSERT_EQ(snaps.size(), 2u);
        ASSERT_TRUE(snaps[0].taken && snaps[1].taken);
        EXPECT_EQ(snaps[0].pixels[0], want[want.find_first_not_of('.', 1)]);
        EXPECT_EQ(snaps[1].pixels[0], want[want.find_last_not_of('.')]);
        EXPECT_EQ(recorder.LastIndex(), frames - 1);
    }
}

TEST(Recorder, AudioByItsTimeWithThePrimingSkipped) {
    // 16-bit mono at 1000 a second: a block is 2 bytes, a millisecond.
    WAVEFORMATEX w = {};
    w.wFormatTag = WAVE_FORMAT_PCM, w.nChannels = 1, w.nSamplesPerSec = 1000, w.wBitsPerSample = 16, w.nBlockAlign = 2;
    struct Case {
        const char* name;
        REFERENCE_TIME skip, first;  // the container's skip, the first buffer's time
        size_t silence, cut;         // blocks of silence written first, blocks of the buffer left out
    };
    const Case cases[] = {
        {"priming given a time before the start: cut", 30000, 0, 0, 3},
        {"after the priming, on time", 30000, 30000, 0, 0},
        {"a late start: silence before it", 0, 50000, 5, 0},
        {"no skip, on time", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeptOutput out;
        host::StreamStarts starts;
        starts.audio = c.skip;
        host::Recorder recorder(&out, TinyFormat(), host::AviRate{10, 1}, starts, {}, host::Piece{});
        recorder.SetAudio(w, 0, 0);
        std::vector<BYTE> buffer(20);
        for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<BYTE>(i + 1);
        ASSERT_TRUE(recorder.OnAudio(buffer.data(), 20, At(c.first, c.first + 100000)).Ok());
        ASSERT_TRUE(recorder.OnAudio(buffer.data(), 20, At(c.first + 100000, c.first + 200000)).Ok());
        std::vector<BYTE> want(2 * c.silence, 0);
        want.insert(want.end(), buffer.begin() + static_cast<ptrdiff_t>(2 * c.cut), buffer.end());
        want.insert(want.end(), buffer.begin(), buffer.end());
        EXPECT_EQ(out.audio, want);
    }
}

}  // namespace
