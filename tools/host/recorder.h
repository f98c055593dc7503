// Recorder: what the sinks receive, recorded: the frames of the chosen piece into the output,
// the chosen frames into snapshot buffers, and the audio of the same piece beside them, in
// step with the video. Frames are placed by their times in an output of constant rate (a
// frame repeated where the input's rate drops, left out where two fall on one slot), and
// audio by the time of its first buffer; what the container says to skip at the start of
// each stream is skipped. It runs on the sinks' streaming threads.
#pragma once
#include <windows.h>
#include <mmreg.h>
#include <atomic>
#include <vector>

#include "frame_format.h"
#include "avi_writer.h"
#include "frame_timing.h"
#include "frame_sink.h"
#include "video_output.h"

namespace host {

struct Snapshot {
    // Of the written frames; -1: the last frame, -2: the middle one, both known only at the end.
    LONG index;
    std::vector<BYTE> pixels;
    bool taken = false;
    // Read back from the finished output (a file) rather than kept while streaming: the
    // recorder leaves it alone.
    bool fromOutput = false;
};
constexpr LONG kLastFrame = -1, kMiddleFrame = -2;

// The piece of the input to write: frames (or, on a fine tick, ticks) [first, first + count)
// of the output; count 0: to the end.
struct Piece {
    LONG first = 0;
    LONG count = 0;
};

// Where each stream's time 0 is: the times the container says to skip at the start of the
// video and of the audio (100-ns units); and how long the container says the video lasts (0:
// it does not say), which the last frame fills where the frame's own time ends sooner.
struct StreamStarts {
    REFERENCE_TIME video = 0, audio = 0;
    REFERENCE_TIME videoLength = 0;
};

// How the frames are placed in the output.
enum class Placing {
    ConstantRate,  // one frame a slot, at the output's rate
    FineTicks,     // every frame once at its own tick; the output's rate is the tick's
};

class Recorder : public FrameHandler {
public:
    Recorder(VideoOutput* out, const FrameFormat& format, AviRate rate, StreamStarts starts,
             std::vector<Snapshot> snapshots, Piece piece, Placing placing = Placing::ConstantRate);

    // The audio window in stream time (stop 0: to the end), and the audio format; bytes
    // outside it are left out, and a stream that starts late is preceded by silence.
    void SetAudio(const WAVEFORMATEX& format, REFERENCE_TIME start, REFERENCE_TIME stop);

    Expected<Wanted> OnFrame(LONG index, const BYTE* frame, const SampleTime& time) override;
    Expected<Wanted> OnAudio(const BYTE* data, LONG bytes, const SampleTime& time) override;
    // After the video's end of stream: the last frame repeated up to where the video ends, the
    // container's length unless `toOwnEnd` (an input cut short ends where its last frame does).
    Status FinishVideo(bool toOwnEnd = false);

    std::vector<Snapshot>& Snapshots() { return m_snapshots; }
    LONG LastIndex() const { return m_lastIndex; }
    LONG Frames() const { return m_frames; }
    // Frames written more than once, and frames left out, to keep the input's timing.
    LONG Repeated() const { return static_cast<LONG>(m_timing.Repeated()); }
    LONG Dropped() const { return static_cast<LONG>(m_timing.Dropped()); }
    LONG Leading() const { return static_cast<LONG>(m_timing.Leading()); }
    // On a fine tick: frames that went to a later tick than their own (their tick was taken).
    LONG Moved() const { return static_cast<LONG>(m_ticks.Moved()); }

private:
    LONGLONG Bytes(REFERENCE_TIME t) const;
    Status WriteSilenceBefore(LONGLONG at);
    // One slot of the output: written when it lies in the piece.
    Expected<Wanted> WriteSlot(const BYTE* frame);
    Expected<Wanted> PlaceOnTicks(const BYTE* frame, const SampleTime& time);
    // Empty ticks from the next slot on, as far as they lie in the piece.
    Status WriteEmptyTicks(LONGLONG ticks);

    VideoOutput* const m_out;
    const FrameFormat m_format;
    const StreamStarts m_starts;
    std::vector<Snapshot> m_snapshots;
    const Piece m_piece;
    const Placing m_placing;
    ConstantRate m_timing;
    FineTicks m_ticks;
    // The frame before, for the slots it fills again (on a fine tick: the last one before the
    // piece, shown from the piece's start).
    std::vector<BYTE> m_previous;
    bool m_hasPrevious = false;
    LONG m_slot = 0;                // the next slot of the output
    REFERENCE_TIME m_videoEnd = 0;  // where the last frame ends, from the video's start
    LONG m_lastIndex = -1;
    std::atomic<LONG> m_frames{0};  // written
    DWORD m_blockAlign = 1;
    LONGLONG m_bytesPerSecond = 0, m_audioStart = 0, m_audioStop = -1;
    bool m_audioStarted = false;
    LONGLONG m_audioPosition = 0, m_audioWritten = 0;
};

}  // namespace host
