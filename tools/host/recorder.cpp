// The recorder: frames placed by their times, snapshots of the piece, and its audio placed by
// its time with a late start filled.
#include "recorder.h"

#include <algorithm>
#include <climits>

namespace host {

// Turns timed frames and audio buffers into consecutive output slots and bytes, and cuts both to
// the chosen piece. OnFrame asks the timing object where a frame belongs, then fills that slot and
// the ones skipped before it through WriteSlot, or, on a fine tick, leaves the skipped ones to
// WriteEmptyTicks. SetAudio has to come before the first OnAudio, and FinishVideo after the last
// OnFrame. Wanted::Enough means that the piece is complete.
Recorder::Recorder(VideoOutput* out, const FrameFormat& format, AviRate rate, StreamStarts starts,
                   std::vector<Snapshot> snapshots, Piece piece, Placing placing)
    : m_out(out),
      m_format(format),
      m_starts(starts),
      m_snapshots(std::move(snapshots)),
      m_piece(piece),
      m_placing(placing),
      m_timing(rate.rate ? rate.rate : 30, rate.rate ? rate.scale : 1),
      m_ticks(rate.rate ? rate.rate : 30, rate.rate ? rate.scale : 1) {
    for (Snapshot& s : m_snapshots)
        if (!s.fromOutput) s.pixels.resize(format.ImageSize());
    m_previous.resize(format.ImageSize());
}

void Recorder::SetAudio(const WAVEFORMATEX& format, REFERENCE_TIME start, REFERENCE_TIME stop) {
    m_blockAlign = format.nBlockAlign ? format.nBlockAlign : 1;
    m_bytesPerSecond = static_cast<LONGLONG>(format.nSamplesPerSec) * m_blockAlign;
    m_audioStart = Bytes(start);
    m_audioStop = stop > 0 ? Bytes(stop) : -1;
}

// Whole blocks, rounded toward minus infinity (a time before 0 is a place before the start).
LONGLONG Recorder::Bytes(REFERENCE_TIME t) const {
    const LONGLONG scaled = t * m_bytesPerSecond, align = m_blockAlign;
    LONGLONG bytes = scaled / 10000000;
    // Division truncates toward zero, so a negative remainder needs one more step down. At 176400
    // bytes a second and blocks of 4, a time of -1 gives 0, then -1 here, and the block rounding
    // below makes it -4.
    if (scaled % 10000000 < 0) --bytes;
    LONGLONG rest = bytes % align;
    if (rest < 0) rest += align;
    return bytes - rest;
}

Expected<Wanted> Recorder::WriteSlot(const BYTE* frame) {
    // The slot is used up even when it lies outside the piece, so m_slot counts from the start of
    // the video, not of the piece.
    const LONG slot = m_slot++;
    if (slot < m_piece.first) return Wanted::More;
    if (m_piece.count > 0 && slot >= m_piece.first + m_piece.count) return Wanted::Enough;
    const LONG written = m_frames;
    KF_RETURN_IF_FAILURE(m_out->WriteFrame(frame));
    for (Snapshot& s : m_snapshots)
        if (!s.fromOutput && (s.index == written || s.index == kLastFrame)) {
            std::copy(frame, frame + m_format.ImageSize(), s.pixels.begin());
            s.taken = true;
            if (s.index < 0) m_lastIndex = written;
        }
    m_frames = written + 1;
    // Enough comes with the piece's last frame itself: with first 10 and count 5 that is slot 14,
    // and no further frame is needed to find the end.
    return m_piece.count > 0 && slot + 1 == m_piece.first + m_piece.count ? Wanted::Enough : Wanted::More;
}

Status Recorder::WriteEmptyTicks(LONGLONG ticks) {
    const LONGLONG next = m_slot,
                   end = m_piece.count > 0 ? static_cast<LONGLONG>(m_piece.first) + m_piece.count : LLONG_MAX;
    // Only the part inside the piece is written, but m_slot passes over all the ticks. With first
    // 10, 8 ticks from slot 5 write a gap of three (10 to 12) and leave m_slot at 13.
    const LONGLONG from = std::max<LONGLONG>(next, m_piece.first), to = std::min(next + ticks, end);
    m_slot = static_cast<LONG>(std::min<LONGLONG>(next + ticks, LONG_MAX - 1));
    if (from >= to) return {};
    return m_out->WriteGap(static_cast<LONG>(std::min<LONGLONG>(to - from, LONG_MAX)));
}

Expected<Wanted> Recorder::PlaceOnTicks(const BYTE* frame, const SampleTime& time) {
    // Without a time a frame takes the next tick.
    const LONGLONG tick = m_slot + (time.known ? m_ticks.Place(time.start - m_starts.video) : m_ticks.Next());
    if (tick < m_piece.first) {
        m_slot = static_cast<LONG>(tick + 1);
        std::copy(frame, frame + m_format.ImageSize(), m_previous.begin());
        m_hasPrevious = true;
        return Wanted::More;
    }
    // The piece starts between two frames: the one before it is shown from its first tick.
    if (m_hasPrevious && m_slot <= m_piece.first && tick > m_piece.first) {
        // With a piece from tick 100 and frames at 97 and 103, the frame of 97 is written at 100,
        // ticks 101 and 102 stay empty, and 103 gets its own frame.
        m_slot = m_piece.first;
        m_hasPrevious = false;
        const Expected<Wanted> wanted = WriteSlot(m_previous.data());
        if (!wanted.Ok() || *wanted == Wanted::Enough) return wanted;
    }
    KF_RETURN_IF_FAILURE(WriteEmptyTicks(tick - m_slot));
    return WriteSlot(frame);
}

Expected<Wanted> Recorder::OnFrame(LONG, const BYTE* frame, const SampleTime& time) {
    if (m_placing == Placing::FineTicks) {
        if (time.known) m_videoEnd = std::max(m_videoEnd, time.stop - m_starts.video);
        return PlaceOnTicks(frame, time);
    }
    // A frame without times takes the next slot.
    const ConstantRate::Placement place = time.known ? m_timing.Place(time.start - m_starts.video)
                                                     : ConstantRate::Placement{0, true};
    if (time.known) m_videoEnd = std::max(m_videoEnd, time.stop - m_starts.video);
    // Before any frame has been kept, the slots ahead of the first frame show that frame itself.
    const BYTE* again = m_hasPrevious ? m_previous.data() : frame;
    for (LONGLONG i = 0; i < place.repeats; ++i) {
        const Expected<Wanted> wanted = WriteSlot(again);
        if (!wanted.Ok() || *wanted == Wanted::Enough) return wanted;
    }
    if (!place.write) return Wanted::More;
    const Expected<Wanted> wanted = WriteSlot(frame);
    // Frames before the piece are kept too, so a repeat that falls on the piece's first slot has
    // the right picture.
    if (wanted.Ok() && *wanted == Wanted::More) {
        std::copy(frame, frame + m_format.ImageSize(), m_previous.begin());
        m_hasPrevious = true;
    }
    return wanted;
}

Status Recorder::FinishVideo(bool toOwnEnd) {
    const REFERENCE_TIME end = toOwnEnd ? m_videoEnd : std::max(m_videoEnd, m_starts.videoLength);
    if (m_placing == Placing::FineTicks) {
        if (m_frames == 0) return {};
        // On a fine tick the last frame is lengthened by empty ticks instead of copies.
        return WriteEmptyTicks(m_ticks.Finish(end));
    }
    if (!m_hasPrevious) return {};
    for (LONGLONG n = m_timing.Finish(end); n > 0; --n) {
        const Expected<Wanted> wanted = WriteSlot(m_previous.data());
        KF_RETURN_IF_FAILURE(wanted);
        if (*wanted == Wanted::Enough) break;
    }
    return {};
}

// Silence up to a late start, at most ten seconds of it.
Status Recorder::WriteSilenceBefore(LONGLONG at) {
    if (m_audioWritten != 0 || at <= m_audioStart) return {};
    LONGLONG gap = std::min<LONGLONG>(at - m_audioStart, 10 * m_bytesPerSecond);
    gap -= gap % m_blockAlign;
    if (!gap) return {};
    const std::vector<BYTE> silence(static_cast<size_t>(gap), m_blockAlign == 1 ? 0x80 : 0);
    KF_RETURN_IF_FAILURE(m_out->WriteAudio(silence.data(), silence.size()));
    m_audioWritten += gap;
    return {};
}

Expected<Wanted> Recorder::OnAudio(const BYTE* data, LONG bytes, const SampleTime& time) {
    if (bytes <= 0) return Wanted::More;
    // Where this buffer sits in the stream, in bytes from its time 0; before 0 (the priming
    // the container says to skip) is left out.
    LONGLONG at = m_audioPosition;
    if (!m_audioStarted) {
        // Only the first buffer's time is used; later buffers follow on by their byte count,
        // whatever times they carry.
        at = time.known ? Bytes(time.start - m_starts.audio) : 0;
        m_audioStarted = true;
    }
    const LONGLONG end = at + bytes;
    m_audioPosition = end;
    KF_RETURN_IF_FAILURE(WriteSilenceBefore(at));
    // A window from byte 1000 and a buffer of 400 bytes at 800 give 1000 to 1200, so the buffer's
    // first 200 bytes are passed over.
    const LONGLONG from = std::max(at, m_audioStart), to = m_audioStop >= 0 ? std::min(end, m_audioStop) : end;
    if (from < to) {
        LONGLONG n = to - from;
        n -= n % m_blockAlign;
        KF_RETURN_IF_FAILURE(m_out->WriteAudio(data + (from - at), static_cast<size_t>(n)));
        m_audioWritten += n;
    }
    return m_audioStop >= 0 && end >= m_audioStop ? Wanted::Enough : Wanted::More;
}

}  // namespace host
