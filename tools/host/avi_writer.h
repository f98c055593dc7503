// AviWriter: the processed frames as an uncompressed RGB24 AVI file, written with the system's
// AVI file services (AVIFile). The file grows under a temporary name; Finish closes it and
// moves it to its final name, and a writer destroyed unfinished removes what it wrote.
#pragma once
#include <windows.h>
#include <vfw.h>
#include <string>
#include <vector>

#include "frame_format.h"
#include "pending_file.h"

namespace host {

class AviWriter {
public:
    // What one AVI file written this way can hold: its RIFF sizes and index offsets are 32-bit,
    // and many readers take them as signed, so the frames stop short of 2 GiB, leaving room
    // for the headers and the index.
    static constexpr ULONGLONG kMaxFrameBytes = 0x7fffffffull - (64ull << 20);

    explicit AviWriter(const std::wstring& path, ULONGLONG maxFrameBytes = kMaxFrameBytes);
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Creates the temporary file with one video stream of this format (frame rate: the
    // format's, 30 a second when it gives none). On failure *error says why.
    HRESULT Open(const FrameFormat& format, std::wstring* error);
    // Appends one frame of format.FrameBytes() bytes in the format's row order; a top-down
    // frame is stored bottom-up, as AVI files hold RGB frames, and row padding is cleared.
    // A frame that would take the file past maxFrameBytes is refused.
    HRESULT WriteFrame(const BYTE* frame, std::wstring* error);
    // Closes the file and moves it to its final name.
    HRESULT Finish(std::wstring* error);

    LONG FramesWritten() const { return m_frames; }

private:
    void Close();

    PendingFile m_file;
    FrameFormat m_format;
    bool m_libraryOpen = false;
    PAVIFILE m_avi = nullptr;
    PAVISTREAM m_stream = nullptr;
    std::vector<BYTE> m_staging;  // one frame, for top-down input and padded rows
    LONG m_frames = 0;
    const ULONGLONG m_maxFrameBytes;
    ULONGLONG m_frameBytes = 0;  // written so far
};

}  // namespace host
