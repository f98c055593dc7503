// A look at an MP4 (ISO base media) or Matroska file's own headers, and at the first bytes of
// any file, read by the host itself before a graph is built. The system's splitters decode
// such files but do not pass on everything a host needs: which of several video streams is the
// first, whether a picture is to be shown turned, whether it is interlaced, how many frames
// the file holds, what the container says to skip at the start of each stream (an encoder's
// priming) and whether the file is cut short. Those facts come from here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

enum class Container { Unknown, Avi, Mp4, Matroska, Flv, Ogg, MpegTs, MpegPs, Other };

// The container's name for messages ("MPEG-TS"); "" for Unknown.
const wchar_t* ContainerName(Container container);

// What the first bytes of a file say it is.
Container SniffContainer(const uint8_t* head, size_t size);

struct TrackInfo {
    enum Kind { Video, Audio, Other } kind = Other;
    std::string codec;              // as the container names it: "avc1", "mp4a", "V_MPEG4/ISO/AVC", ...
    int32_t width = 0, height = 0;  // as stored, before any turn
    int rotation = 0;               // clockwise degrees a player turns the stored picture: 0, 90, 180 or 270
    bool interlaced = false;        // the container marks the pictures as interlaced
    uint32_t frames = 0;            // samples the container lists for the track; 0: it does not say
    bool variableRate = false;      // the listed samples do not all last the same
    int64_t frameDuration = 0;      // 100-ns units a frame (the first, when they vary); 0: not said
    int64_t duration = 0;           // 100-ns units, all the listed samples together; 0: not said
    // 100-ns units at the start of the track that an MP4 file's edit list says to skip (an
    // encoder's priming, a decoder's delay); negative: the track starts that much late.
    int64_t skip = 0;
};

struct MediaInfo {
    Container container = Container::Unknown;
    std::vector<TrackInfo> tracks;  // in the container's order
    uint64_t fileSize = 0;
    // Where the container's own sizes say the file ends; past fileSize: the file is cut short.
    uint64_t claimedEnd = 0;
    bool indexMissing = false;  // an MP4 file with media data and no 'moov' box
    // An FLV or Ogg file whose last tag or page does not end where the file does: cut short
    // (these containers say no size of their own to check).
    bool endCut = false;
    // 100-ns units: the time of a Matroska file's first block, where its streams' times begin
    // (a file made with an offset starts seconds in); 0 when not said.
    int64_t startTime = 0;

    // The n-th video track (from 0), or null.
    const TrackInfo* VideoTrack(int n) const;
    int VideoTracks() const;
    bool CutShort() const { return claimedEnd > fileSize || indexMissing || endCut; }
};

// Where the bytes come from: a file, or memory in the tests.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Exactly `bytes` bytes at `offset`, or false.
    virtual bool Read(uint64_t offset, void* buffer, size_t bytes) const = 0;
};

// Reads an MP4 or Matroska file's headers, and whether an FLV or Ogg file ends with a whole tag
// or page (other containers get only their name). False, with
// *why, when the file's structure is broken before its headers could be read.
bool ProbeMedia(const ByteSource& source, MediaInfo* info, std::wstring* why);

// The same for a file by name; false with *why also when it cannot be read.
bool ProbeMediaFile(const std::wstring& path, MediaInfo* info, std::wstring* why);

}  // namespace host
