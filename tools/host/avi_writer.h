// AviWriter: the processed frames as an uncompressed RGB24 AVI file, with an optional PCM
// audio stream, written by the host itself so that every byte's fate is known. The file is an
// AVI 2.0 (OpenDML) file: a first RIFF 'AVI ' list with the legacy index, readable by any AVI
// reader, and as many RIFF 'AVIX' lists after it as the length needs, each with its own
// standard index chunks under a super index, so the output has no 2 GiB or 4 GiB wall.
// The file grows under a temporary name (see PendingFile). Every write, the header update,
// the flush and the close are checked; Finish then reads the file's headers back and checks
// its size and frame count before it moves the file to its final name. A writer destroyed
// unfinished removes what it wrote; the file at the final name is never touched before.
// WriteFrame and WriteAudio may be called from different threads.
//
// A writer made by ToStream writes the same AVI to a stream instead (kfhost -o -, standard
// output into a pipe): the header once, with its sizes and lengths left 0 ("to the end of the
// stream", as AVI readers take them), then the chunks in the order they come, and no index, so
// nothing is ever written twice. Every frame is one chunk at the stream's rate; the audio is
// interleaved as it arrives, its position given by its bytes, so the reader sees both in step.
// A stream may also hold empty video chunks, ticks without a frame (WriteGap): at a fine rate
// (1000 a second) they keep a variable-rate video's own times, as AVI readers take an empty
// chunk for a tick that shows no new frame.
#pragma once
#include <windows.h>
#include <mmreg.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "frame_format.h"
#include "pending_file.h"
#include "video_output.h"
#include "critsec.h"

namespace host {

// An AVI stream rate: rate / scale frames a second.
struct AviRate {
    DWORD rate = 30, scale = 1;
};

// rate / scale in lowest terms, brought within 32 bits each; 1 for a zero.
AviRate ReducedRate(unsigned long long rate, unsigned long long scale);

// The rate for a frame time in 100 ns units: a standard rate (24, 25, 30, 50, 60 and their
// 1000/1001 forms, and any other whole or /1001 rate) when the frame time is that rate's,
// rounded to 100 ns; otherwise the exact fraction 10000000 / frameTime. 30/1 without a frame time.
AviRate RateForFrameTime(REFERENCE_TIME frameTime);

struct AviBytes;  // the little-endian builder of the header block

class AviWriter : public VideoOutput {
public:
    // Each RIFF list stops short of this many bytes (1 GiB, as readers expect).
    static constexpr ULONGLONG kRiffBytes = 1ull << 30;
    // Entries of each stream's super index: one per RIFF list.
    static constexpr DWORD kSuperIndexEntries = 4096;

    explicit AviWriter(const std::wstring& path, ULONGLONG riffBytes = kRiffBytes);
    // A writer to `stream` (not owned), which is only ever appended to. `name` is the stream
    // in messages.
    static std::unique_ptr<AviWriter> ToStream(HANDLE stream, const std::wstring& name);
    ~AviWriter() override;
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Creates the temporary file with one video stream of this format and rate and, when
    // `audio` is given, a PCM audio stream of that format. Every failure of a write is
    // ExitDiskFull when the disk is full, else ExitFailed; the first one sticks.
    Status Open(const FrameFormat& format, AviRate rate, const WAVEFORMATEX* audio);
    // Appends one frame of format.ImageSize() bytes in the format's row order; a top-down
    // frame is stored bottom-up, as AVI files hold RGB frames, and row padding is cleared.
    Status WriteFrame(const BYTE* frame) override;
    // Appends `ticks` empty video chunks; only to a stream (a file's index would need an entry
    // for each, and readers of files expect a frame at every tick).
    Status WriteGap(LONG ticks) override;
    // Appends audio bytes (whole blocks of the audio format).
    Status WriteAudio(const BYTE* data, size_t bytes) override;
    // Writes the indexes and headers, closes and checks the file, and moves it to its final
    // name, replacing a file there only when `replace` is set (a file that appeared there
    // meanwhile is ExitUsage). A stream is flushed, and left open for its owner.
    Status Finish(bool replace) override;

    LONG FramesWritten() const { return m_frames; }
    ULONGLONG AudioBytes() const override { return m_audioBytes; }
    bool CanReadBack() const override { return m_stream == nullptr; }
    // From the temporary file, where the frame's chunk was written; not for a stream.
    Status ReadFrame(LONG index, BYTE* frame) override;
    ULONGLONG FileBytes() const { return m_end; }
    const std::wstring& Path() const { return m_file.FinalPath(); }
    const std::wstring& TempPath() const { return m_file.TempPath(); }

private:
    struct IndexEntry {
        DWORD offset;  // of the chunk's data, from the list's base
        DWORD size;
    };
    struct Stream {
        DWORD chunkId;                 // '00db' or '01wb'
        DWORD indexId;                 // 'ix00' or 'ix01'
        ULONGLONG superIndexAt = 0;    // file offset of the 'indx' chunk
        std::vector<BYTE> superIndex;  // its entries: offset (8), size (4), duration (4)
        DWORD superEntries = 0;
        std::vector<IndexEntry> entries;  // of the current RIFF list
        DWORD durationInList = 0;         // frames or audio blocks in the current RIFF list
    };

    Status WriteChunk(Stream& stream, const BYTE* data, DWORD bytes, DWORD duration);
    Status WriteAt(ULONGLONG offset, const void* data, DWORD bytes);
    Status Append(const void* data, DWORD bytes);
    Status EndList(bool last);
    Status EndFirstList();
    Status WriteStandardIndex(Stream& stream);
    Status WriteHeaders();
    void AddMainHeader(AviBytes& h) const;
    void AddSuperIndex(AviBytes& h, const Stream& s) const;
    void AddVideoStream(AviBytes& h) const;
    void AddAudioStream(AviBytes& h) const;
    Status Verify();
    Status Writable() const;
    Status Fail(Failure failure);
    Status WriteFailure(HRESULT hr);
    const WAVEFORMATEX* AudioFormat() const;
    DWORD AudioBlockAlign() const;

    Status WriteFailureOfStream(HRESULT hr);

    PendingFile m_file;
    const ULONGLONG m_riffBytes;
    HANDLE m_stream = nullptr;  // set: a stream, only appended to
    std::wstring m_streamName;
    CCritSec m_lock;                   // one writer at a time: video and audio come on different threads
    std::optional<Failure> m_failure;  // the first failure; every later call returns it
    FrameFormat m_format;
    AviRate m_rate;
    bool m_open = false;
    bool m_hasAudio = false;
    std::vector<BYTE> m_audioFormat;  // the WAVEFORMATEX with its extra bytes
    Stream m_video{0, 0, 0, {}, 0, {}, 0};
    Stream m_audio{0, 0, 0, {}, 0, {}, 0};
    std::vector<BYTE> m_staging;  // one chunk: header, bottom-up rows, padding
    std::vector<BYTE> m_audioStaging;
    std::vector<BYTE> m_emptyChunks;  // empty video chunks, written a batch at a time
    ULONGLONG m_firstRiffEnd = 0;
    ULONGLONG m_end = 0;     // the file's size so far
    ULONGLONG m_riffAt = 0;  // the current RIFF list's start
    ULONGLONG m_moviAt = 0;  // the current 'movi' list's start
    bool m_firstList = true;
    std::vector<BYTE> m_legacyIndex;  // 'idx1' entries for the first RIFF list
    LONG m_frames = 0;
    std::vector<ULONGLONG> m_frameAt;  // each frame's data in the file (not kept for a stream)
    LONG m_framesInFirstList = 0;
    ULONGLONG m_audioBytes = 0;
    ULONGLONG m_audioBytesInFirstList = 0;
    DWORD m_largestChunk = 0;
    ULONGLONG m_headerEnd = 0;  // where the header list ends: the 'movi' list follows
};

}  // namespace host
