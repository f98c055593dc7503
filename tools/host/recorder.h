// Recorder: what the sinks receive, recorded: the frames of the chosen piece into the output,
// the chosen frames into snapshot buffers, and the audio of the same piece beside them, in
// step with the video. It runs on the sinks' streaming threads.
#pragma once
#include <windows.h>
#include <mmreg.h>
#include <atomic>
#include <vector>

#include "frame_format.h"
#include "frame_sink.h"
#include "video_output.h"

namespace host {

struct Snapshot {
    LONG index;  // of the written frames; -1: the last frame, known only at the end
    std::vector<BYTE> pixels;
    bool taken = false;
};

// The piece of the input to write: frames [first, first + count); count 0: to the end.
struct Piece {
    LONG first = 0;
    LONG count = 0;
};

class Recorder : public FrameHandler {
public:
    Recorder(VideoOutput* out, const FrameFormat& format, std::vector<Snapshot> snapshots, Piece piece);

    // The audio window in stream time (stop 0: to the end), and the audio format; bytes
    // outside it are left out, and a stream that starts late is preceded by silence.
    void SetAudio(const WAVEFORMATEX& format, REFERENCE_TIME start, REFERENCE_TIME stop);

    Expected<Wanted> OnFrame(LONG index, const BYTE* frame) override;
    Expected<Wanted> OnAudio(const BYTE* data, LONG bytes, bool hasTime, REFERENCE_TIME start) override;

    std::vector<Snapshot>& Snapshots() { return m_snapshots; }
    LONG LastIndex() const { return m_lastIndex; }
    LONG Frames() const { return m_frames; }

private:
    ULONGLONG Bytes(REFERENCE_TIME t) const;
    Status WriteSilenceBefore(ULONGLONG at);

    VideoOutput* const m_out;
    const FrameFormat m_format;
    std::vector<Snapshot> m_snapshots;
    const Piece m_piece;
    LONG m_lastIndex = -1;
    std::atomic<LONG> m_frames{0};
    DWORD m_blockAlign = 1;
    ULONGLONG m_bytesPerSecond = 0, m_audioStart = 0, m_audioStop = ~0ull;
    bool m_audioStarted = false;
    ULONGLONG m_audioPosition = 0, m_audioWritten = 0;
};

}  // namespace host
