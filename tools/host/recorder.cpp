// The recorder: frames and snapshots of the piece, and its audio with a late start filled.
#include "recorder.h"

#include <algorithm>

namespace host {

Recorder::Recorder(VideoOutput* out, const FrameFormat& format, std::vector<Snapshot> snapshots, Piece piece)
    : m_out(out), m_format(format), m_snapshots(std::move(snapshots)), m_piece(piece) {
    for (Snapshot& s : m_snapshots) s.pixels.resize(format.ImageSize());
}

void Recorder::SetAudio(const WAVEFORMATEX& format, REFERENCE_TIME start, REFERENCE_TIME stop) {
    m_blockAlign = format.nBlockAlign ? format.nBlockAlign : 1;
    m_bytesPerSecond = static_cast<ULONGLONG>(format.nSamplesPerSec) * m_blockAlign;
    m_audioStart = Bytes(start);
    m_audioStop = stop > 0 ? Bytes(stop) : ~0ull;
}

ULONGLONG Recorder::Bytes(REFERENCE_TIME t) const {
    const ULONGLONG b = static_cast<ULONGLONG>(t) * m_bytesPerSecond / 10000000ull;
    return b - b % m_blockAlign;
}

Expected<Wanted> Recorder::OnFrame(LONG index, const BYTE* frame) {
    if (index < m_piece.first) return Wanted::More;
    if (m_piece.count > 0 && index >= m_piece.first + m_piece.count) return Wanted::Enough;
    const LONG written = index - m_piece.first;
    KF_RETURN_IF_FAILURE(m_out->WriteFrame(frame));
    for (Snapshot& s : m_snapshots)
        if (s.index == written || s.index < 0) {
            std::copy(frame, frame + m_format.ImageSize(), s.pixels.begin());
            s.taken = true;
            if (s.index < 0) m_lastIndex = written;
        }
    m_frames = written + 1;
    return m_piece.count > 0 && written + 1 == m_piece.count ? Wanted::Enough : Wanted::More;
}

// Silence up to a late start, at most ten seconds of it.
Status Recorder::WriteSilenceBefore(ULONGLONG at) {
    if (m_audioWritten != 0 || at <= m_audioStart) return {};
    ULONGLONG gap = std::min<ULONGLONG>(at - m_audioStart, 10 * m_bytesPerSecond);
    gap -= gap % m_blockAlign;
    if (!gap) return {};
    const std::vector<BYTE> silence(static_cast<size_t>(gap), m_blockAlign == 1 ? 0x80 : 0);
    KF_RETURN_IF_FAILURE(m_out->WriteAudio(silence.data(), silence.size()));
    m_audioWritten += gap;
    return {};
}

Expected<Wanted> Recorder::OnAudio(const BYTE* data, LONG bytes, bool hasTime, REFERENCE_TIME start) {
    if (bytes <= 0) return Wanted::More;
    // Where this buffer sits in the stream, in bytes from time 0.
    ULONGLONG at = m_audioPosition;
    if (!m_audioStarted) {
        at = hasTime && start > 0 ? Bytes(start) : 0;
        m_audioStarted = true;
    }
    const ULONGLONG end = at + static_cast<ULONGLONG>(bytes);
    m_audioPosition = end;
    KF_RETURN_IF_FAILURE(WriteSilenceBefore(at));
    const ULONGLONG from = std::max(at, m_audioStart), to = std::min(end, m_audioStop);
    if (from < to) {
        ULONGLONG n = to - from;
        n -= n % m_blockAlign;
        KF_RETURN_IF_FAILURE(m_out->WriteAudio(data + (from - at), static_cast<size_t>(n)));
        m_audioWritten += n;
    }
    return end >= m_audioStop ? Wanted::Enough : Wanted::More;
}

}  // namespace host
