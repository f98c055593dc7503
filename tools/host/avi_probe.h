// A look at an AVI file's headers before any graph is built, read by the host itself: the
// first video stream's size, format, rate and promised length, whether there is audio, and
// how the file's RIFF lists add up. The host uses it to refuse damaged headers before a system
// component trusts them, to know how many frames the file promises, and to check its own
// output once it is written.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"

namespace host {

struct AviInfo {
    uint32_t mainFrames = 0;   // the main header's frame count (the first RIFF list's frames)
    bool hasOdml = false;      // an OpenDML extended header is present
    uint32_t odmlFrames = 0;   // its total frame count
    bool hasVideo = false;     // the fields below describe the first video stream
    uint32_t handler = 0;      // the stream header's handler FOURCC
    uint32_t compression = 0;  // the format's biCompression
    uint16_t bitCount = 0;
    int32_t width = 0, height = 0;  // height as stored: negative for top-down
    uint32_t rate = 0, scale = 0;   // frames a second = rate / scale
    uint32_t length = 0;            // the stream's length in frames
    int audioStreams = 0;
    std::vector<std::pair<int32_t, int32_t>> videoSizes;  // every video stream's width and height, in order
    uint64_t fileSize = 0;
    int riffLists = 0;     // RIFF lists found walking the file from its start
    uint64_t riffEnd = 0;  // where the last of them ends

    // The frames the file promises: the stream's own length where it gives one.
    uint32_t PromisedFrames() const;
    // An uncompressed RGB format of this many bits a pixel.
    bool Uncompressed() const { return compression == 0 /*BI_RGB*/ || compression == 3 /*BI_BITFIELDS*/; }
};

// Parses the 'hdrl' list of an AVI file whose first `size` bytes are at `data` (the RIFF
// header included). A failure, whose text says why, when they are no AVI header list; a header
// list that is cut short or has chunks that run past their list is refused the same way.
Expected<AviInfo> ParseAviHeader(const uint8_t* data, size_t size);

// Reads and parses the file's headers and walks its RIFF lists. The failures are ExitInput:
// "cannot read PATH: ..." when the file cannot be read, "PATH is a damaged AVI file: ..." when
// it is no AVI file or its header list is damaged.
Expected<AviInfo> ReadAviInfo(const std::wstring& path);

}  // namespace host
