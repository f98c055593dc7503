// Reading an MP4 or Matroska file's headers: a bounded walk over the top-level boxes (or the
// Segment's elements), the one header box read whole, and within it only the fields the host
// uses. Nothing here trusts a size it has not checked against what holds it.
#include "media_probe.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "handles.h"

namespace host {
namespace {

// No file written by a real program has a header box anywhere near this large.
const uint64_t kMaxHeader = 64ull << 20;
const int kMaxDepth = 8;

uint32_t Be32(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
uint64_t Be64(const uint8_t* p) { return (static_cast<uint64_t>(Be32(p)) << 32) | Be32(p + 4); }
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
bool Is(const uint8_t* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

// 100-ns units of `value` in `timescale` units a second.
int64_t Hns(int64_t value, uint32_t timescale) {
    if (!timescale) return 0;
    return static_cast<int64_t>(static_cast<double>(value) * 10000000.0 / timescale);
}

// ---- MP4 ----

// A box within [p, end): its type, its payload and where the next begins.
struct Box {
    const uint8_t* type;
    const uint8_t* data;
    const uint8_t* end;
};

bool NextBox(const uint8_t*& p, const uint8_t* end, Box* box) {
    if (end - p < 8) return false;
    uint64_t size = Be32(p);
    size_t header = 8;
    if (size == 1) {
        if (end - p < 16) return false;
        size = Be64(p + 8);
        header = 16;
    } else if (size == 0) {
        size = static_cast<uint64_t>(end - p);
    }
    if (size < header || size > static_cast<uint64_t>(end - p)) return false;
    box->type = p + 4;
    box->data = p + header;
    box->end = p + size;
    p = box->end;
    return true;
}

// The first child of this type, searched one level down.
bool FindChild(const Box& parent, const char* type, Box* child, size_t skip = 0) {
    const uint8_t* p = parent.data + skip;
    Box b;
    while (p < parent.end && NextBox(p, parent.end, &b))
        if (Is(b.type, type)) {
            *child = b;
            return true;
        }
    return false;
}

// The clockwise turn a track's matrix {a b u / c d v / x y w} asks for; 0 for anything that is
// not a quarter turn (a mirror or a scale is left as stored).
int RotationOf(int32_t a, int32_t b, int32_t c, int32_t d) {
    const int32_t one = 0x10000;
    if (a == one && b == 0 && c == 0 && d == one) return 0;
    if (a == 0 && b == one && c == -one && d == 0) return 90;
    if (a == -one && b == 0 && c == 0 && d == -one) return 180;
    if (a == 0 && b == -one && c == one && d == 0) return 270;
    return 0;
}

struct Mp4Track {
    TrackInfo info;
    uint32_t mediaScale = 0;
    bool hasEdit = false;
    int64_t editMediaTime = 0;  // in the media's timescale
    uint64_t emptyEdit = 0;     // in the movie's timescale: a delay before the track starts
};

void ParseVisualEntry(const uint8_t* entry, const uint8_t* end, TrackInfo* t) {
    // size, type, 6 reserved, data reference index, then the visual fields: 16 bytes, then
    // width and height; child boxes follow 78 bytes into the payload.
    if (end - entry < 8 + 78) return;
    const uint8_t* data = entry + 8;
    t->width = Be16(data + 24);
    t->height = Be16(data + 26);
    Box entryBox{entry + 4, data + 78, end}, fiel;
    if (FindChild(entryBox, "fiel", &fiel) && fiel.end - fiel.data >= 1) t->interlaced = fiel.data[0] == 2;
}

// The edit list: empty edits before the media delay the track; the first real edit says where
// in the media the track starts.
void ParseEditList(const Box& elst, Mp4Track* track) {
    const bool v1 = elst.data[0] == 1;
    const uint32_t count = Be32(elst.data + 4);
    const size_t entryBytes = v1 ? 20 : 12;
    const uint8_t* e = elst.data + 8;
    for (uint32_t i = 0; i < count && static_cast<size_t>(elst.end - e) >= entryBytes; ++i, e += entryBytes) {
        const uint64_t duration = v1 ? Be64(e) : Be32(e);
        const int64_t mediaTime = v1 ? static_cast<int64_t>(Be64(e + 8)) : static_cast<int32_t>(Be32(e + 4));
        if (mediaTime < 0) {
            track->emptyEdit += duration;
            continue;
        }
        track->hasEdit = true;
        track->editMediaTime = mediaTime;
        break;
    }
}

// The time-to-sample table: the frame duration, whether the rate varies, the track's length.
void ParseTimeToSample(const Box& stts, Mp4Track* track) {
    TrackInfo& t = track->info;
    const uint32_t count = Be32(stts.data + 4);
    const uint8_t* e = stts.data + 8;
    uint32_t firstDelta = 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count && stts.end - e >= 8; ++i, e += 8) {
        // A last sample of another length is how many files end; it does not make a rate vary.
        const uint32_t n = Be32(e), delta = Be32(e + 4);
        total += static_cast<uint64_t>(n) * delta;
        if (i == 0) {
            firstDelta = delta;
            t.frameDuration = Hns(delta, track->mediaScale);
        } else if (delta != firstDelta && !(i + 1 == count && n == 1)) t.variableRate = true;
    }
    t.duration = Hns(static_cast<int64_t>(std::min<uint64_t>(total, 1ull << 62)), track->mediaScale);
}

void ParseTrak(const Box& trak, uint32_t movieScale, Mp4Track* track) {
    TrackInfo& t = track->info;
    Box tkhd, mdia, edts, elst, mdhd, hdlr, minf, stbl, stsd, stts, stsz;
    if (FindChild(trak, "tkhd", &tkhd) && tkhd.end - tkhd.data >= 4) {
        const size_t matrixAt = tkhd.data[0] == 1 ? 4 + 32 + 8 + 8 : 4 + 20 + 8 + 8;
        if (static_cast<size_t>(tkhd.end - tkhd.data) >= matrixAt + 36) {
            const uint8_t* m = tkhd.data + matrixAt;
            t.rotation = RotationOf(static_cast<int32_t>(Be32(m)), static_cast<int32_t>(Be32(m + 4)),
                                    static_cast<int32_t>(Be32(m + 12)), static_cast<int32_t>(Be32(m + 16)));
        }
    }
    if (FindChild(trak, "edts", &edts) && FindChild(edts, "elst", &elst) && elst.end - elst.data >= 8)
        ParseEditList(elst, track);
    if (!FindChild(trak, "mdia", &mdia)) return;
    if (FindChild(mdia, "mdhd", &mdhd) && mdhd.end - mdhd.data >= 4) {
        const size_t at = mdhd.data[0] == 1 ? 4 + 16 : 4 + 8;
        if (static_cast<size_t>(mdhd.end - mdhd.data) >= at + 4) track->mediaScale = Be32(mdhd.data + at);
    }
    if (FindChild(mdia, "hdlr", &hdlr) && hdlr.end - hdlr.data >= 12) {
        if (Is(hdlr.data + 8, "vide")) t.kind = TrackInfo::Video;
        else if (Is(hdlr.data + 8, "soun")) t.kind = TrackInfo::Audio;
    }
    if (!FindChild(mdia, "minf", &minf) || !FindChild(minf, "stbl", &stbl)) return;
    if (FindChild(stbl, "stsd", &stsd) && stsd.end - stsd.data >= 8 + 8 && Be32(stsd.data + 4) > 0) {
        const uint8_t* entry = stsd.data + 8;
        const uint32_t entrySize = Be32(entry);
        if (entrySize >= 8 && entrySize <= static_cast<size_t>(stsd.end - entry)) {
            t.codec.assign(reinterpret_cast<const char*>(entry + 4), 4);
            if (t.kind == TrackInfo::Video) ParseVisualEntry(entry, entry + entrySize, &t);
        }
    }
    if (FindChild(stbl, "stts", &stts) && stts.end - stts.data >= 8) ParseTimeToSample(stts, track);
    if (FindChild(stbl, "stsz", &stsz) && stsz.end - stsz.data >= 12) t.frames = Be32(stsz.data + 8);
    else {
        Box stz2;
        if (FindChild(stbl, "stz2", &stz2) && stz2.end - stz2.data >= 12) t.frames = Be32(stz2.data + 8);
    }
    if (track->hasEdit) t.skip = Hns(track->editMediaTime, track->mediaScale);
    t.skip -= Hns(static_cast<int64_t>(track->emptyEdit), movieScale);
}

void ParseMoov(const uint8_t* data, size_t size, MediaInfo* info) {
    const Box moov{nullptr, data, data + size};
    uint32_t movieScale = 0;
    Box mvhd;
    if (FindChild(moov, "mvhd", &mvhd) && mvhd.end - mvhd.data >= 4) {
        const size_t at = mvhd.data[0] == 1 ? 4 + 16 : 4 + 8;
        if (static_cast<size_t>(mvhd.end - mvhd.data) >= at + 4) movieScale = Be32(mvhd.data + at);
    }
    const uint8_t* p = data;
    Box b;
    while (p < moov.end && NextBox(p, moov.end, &b)) {
        if (!Is(b.type, "trak")) continue;
        Mp4Track track;
        ParseTrak(b, movieScale, &track);
        info->tracks.push_back(track.info);
    }
}

bool ProbeMp4(const ByteSource& source, MediaInfo* info, std::wstring* why) {
    const uint64_t size = source.Size();
    uint64_t at = 0;
    bool moovSeen = false, mdatSeen = false;
    while (at + 8 <= size) {
        uint8_t head[16];
        if (!source.Read(at, head, 8)) break;
        uint64_t boxSize = Be32(head);
        uint64_t header = 8;
        if (boxSize == 1) {
            if (at + 16 > size || !source.Read(at, head, 16)) break;
            boxSize = Be64(head + 8);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = size - at;
        }
        if (boxSize < header) {
            // Damage where a box should start: what follows cannot be found.
            info->claimedEnd = std::max(info->claimedEnd, size + 1);
            break;
        }
        const uint64_t end = at + boxSize;
        info->claimedEnd = std::max(info->claimedEnd, end);
        if (Is(head + 4, "mdat")) mdatSeen = true;
        if (Is(head + 4, "moov") && !moovSeen) {
            if (end > size) break;  // cut within its index: nothing to read there
            if (boxSize - header > kMaxHeader) {
                *why = L"its 'moov' box is larger than any real file's";
                return false;
            }
            std::vector<uint8_t> moov(static_cast<size_t>(boxSize - header));
            if (!source.Read(at + header, moov.data(), moov.size())) {
                *why = L"its 'moov' box cannot be read";
                return false;
            }
            ParseMoov(moov.data(), moov.size(), info);
            moovSeen = true;
        }
        if (end <= at || end > size) break;
        at = end;
    }
    info->indexMissing = mdatSeen && !moovSeen;
    return true;
}

// ---- Matroska ----

// An element ID (its length marker kept, as the IDs are written) or a size (marker removed).
bool ReadVint(const uint8_t*& p, const uint8_t* end, bool keepMarker, uint64_t* value, bool* unknown = nullptr) {
    if (p >= end) return false;
    int length = 1;
    for (uint8_t mask = 0x80; length <= 8 && !(p[0] & mask); mask >>= 1) ++length;
    if (length > 8 || end - p < length) return false;
    uint64_t v = keepMarker ? p[0] : (p[0] & (0xFF >> length));
    bool allOnes = (p[0] & (0xFF >> length)) == (0xFF >> length);
    for (int i = 1; i < length; ++i) {
        v = (v << 8) | p[i];
        allOnes = allOnes && p[i] == 0xFF;
    }
    if (unknown) *unknown = allOnes;
    p += length;
    *value = v;
    return true;
}

struct Element {
    uint64_t id;
    const uint8_t* data;
    const uint8_t* end;
};

bool NextElement(const uint8_t*& p, const uint8_t* end, Element* e) {
    uint64_t id, size;
    bool unknown = false;
    if (!ReadVint(p, end, true, &id) || !ReadVint(p, end, false, &size, &unknown)) return false;
    if (unknown || size > static_cast<uint64_t>(end - p)) return false;
    *e = Element{id, p, p + size};
    p += size;
    return true;
}

uint64_t UInt(const Element& e) {
    uint64_t v = 0;
    for (const uint8_t* p = e.data; p < e.end && p < e.data + 8; ++p) v = (v << 8) | *p;
    return v;
}

void ParseMatroskaTrack(const Element& entry, TrackInfo* t) {
    const uint8_t* p = entry.data;
    Element e;
    while (NextElement(p, entry.end, &e)) {
        switch (e.id) {
            case 0x83:  // TrackType
                t->kind = UInt(e) == 1 ? TrackInfo::Video : UInt(e) == 2 ? TrackInfo::Audio : TrackInfo::Other;
                break;
            case 0x86:  // CodecID
                t->codec.assign(reinterpret_cast<const char*>(e.data), static_cast<size_t>(e.end - e.data));
                t->codec.resize(std::strlen(t->codec.c_str()));
                break;
            case 0x23E383:  // DefaultDuration, in nanoseconds
                t->frameDuration = static_cast<int64_t>(UInt(e) / 100);
                break;
            case 0xE0: {  // Video
                const uint8_t* q = e.data;
                Element v;
                while (NextElement(q, e.end, &v)) {
                    if (v.id == 0xB0) t->width = static_cast<int32_t>(UInt(v));
                    else if (v.id == 0xBA) t->height = static_cast<int32_t>(UInt(v));
                    else if (v.id == 0x9A) t->interlaced = UInt(v) == 1;  // FlagInterlaced: 1 interlaced
                }
                break;
            }
            default: break;
        }
    }
}

// The Tracks element at `at`, `bytes` long: one TrackInfo for each TrackEntry. False when it
// cannot be read whole.
bool ReadMatroskaTracks(const ByteSource& source, uint64_t at, uint64_t bytes, MediaInfo* info) {
    if (bytes > kMaxHeader || at + bytes > source.Size()) return false;
    std::vector<uint8_t> tracks(static_cast<size_t>(bytes));
    if (!source.Read(at, tracks.data(), tracks.size())) return false;
    const uint8_t* t = tracks.data();
    Element entry;
    while (NextElement(t, tracks.data() + tracks.size(), &entry))
        if (entry.id == 0xAE) {
            TrackInfo track;
            ParseMatroskaTrack(entry, &track);
            info->tracks.push_back(track);
        }
    return true;
}

// The TimestampScale (nanoseconds a tick) of the Segment's Info element at `at`, `bytes` long.
uint64_t ReadTimestampScale(const ByteSource& source, uint64_t at, uint64_t bytes) {
    const uint64_t kDefault = 1000000;
    if (bytes > 4096 || at + bytes > source.Size()) return kDefault;
    std::vector<uint8_t> data(static_cast<size_t>(bytes));
    if (!source.Read(at, data.data(), data.size())) return kDefault;
    const uint8_t* p = data.data();
    Element e;
    while (NextElement(p, data.data() + data.size(), &e))
        if (e.id == 0x2AD7B1 && UInt(e) > 0) return UInt(e);
    return kDefault;
}

// The time of the first block of the Cluster whose data starts at `at` (ticks): its Timestamp
// and the block's own offset from it. False when they cannot be read.
bool ReadFirstBlockTime(const ByteSource& source, uint64_t at, int64_t* ticks) {
    uint8_t data[96];
    const size_t n = static_cast<size_t>(std::min<uint64_t>(source.Size() - std::min(at, source.Size()), sizeof(data)));
    if (n == 0 || !source.Read(at, data, n)) return false;
    const uint8_t* p = data;
    const uint8_t* end = data + n;
    bool haveTimestamp = false;
    int64_t clusterTime = 0;
    while (p < end) {
        uint64_t id, size;
        bool unknown = false;
        if (!ReadVint(p, end, true, &id) || !ReadVint(p, end, false, &size, &unknown)) return false;
        if (id == 0xE7) {  // Timestamp
            if (unknown || size > 8 || size > static_cast<uint64_t>(end - p)) return false;
            clusterTime = static_cast<int64_t>(UInt(Element{id, p, p + size}));
            haveTimestamp = true;
            p += size;
        } else if (id == 0xA3 || id == 0xA1) {  // SimpleBlock, or a BlockGroup's Block
            uint64_t track;
            if (!haveTimestamp || !ReadVint(p, end, false, &track) || end - p < 2) return false;
            *ticks = clusterTime + static_cast<int16_t>(Be16(p));
            return true;
        } else if (id == 0xA0) {  // BlockGroup: its Block is inside
            continue;
        } else {
            if (unknown || size > static_cast<uint64_t>(end - p)) return false;
            p += size;
        }
    }
    return false;
}

bool ProbeMatroska(const ByteSource& source, MediaInfo* info, std::wstring* why) {
    const uint64_t size = source.Size();
    // The EBML header, then the Segment; its children are read one header at a time.
    uint8_t head[64];
    const size_t headBytes = static_cast<size_t>(std::min<uint64_t>(size, sizeof(head)));
    if (!source.Read(0, head, headBytes)) {
        *why = L"its header cannot be read";
        return false;
    }
    const uint8_t* p = head;
    Element ebml;
    if (!NextElement(p, head + headBytes, &ebml) || ebml.id != 0x1A45DFA3) {
        *why = L"its EBML header is damaged";
        return false;
    }
    uint64_t at = static_cast<uint64_t>(p - head);
    uint8_t segHead[16];
    const size_t segBytes = static_cast<size_t>(std::min<uint64_t>(size - at, sizeof(segHead)));
    if (!source.Read(at, segHead, segBytes)) {
        *why = L"its Segment cannot be read";
        return false;
    }
    const uint8_t* q = segHead;
    uint64_t id, segSize;
    bool unknown = false;
    if (!ReadVint(q, segHead + segBytes, true, &id) || id != 0x18538067 ||
        !ReadVint(q, segHead + segBytes, false, &segSize, &unknown)) {
        *why = L"it has no Segment";
        return false;
    }
    const uint64_t segStart = at + static_cast<uint64_t>(q - segHead);
    const uint64_t segEnd = unknown ? size : segStart + segSize;
    info->claimedEnd = segEnd;
    uint64_t timestampScale = 1000000;
    at = segStart;
    while (at < std::min(segEnd, size)) {
        uint8_t h[16];
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size - at, sizeof(h)));
        if (!source.Read(at, h, n)) break;
        const uint8_t* r = h;
        uint64_t childId, childSize;
        bool childUnknown = false;
        if (!ReadVint(r, h + n, true, &childId) || !ReadVint(r, h + n, false, &childSize, &childUnknown)) break;
        const uint64_t dataAt = at + static_cast<uint64_t>(r - h);
        if (childId == 0x1F43B675) {  // the first Cluster: the headers are behind
            int64_t ticks = 0;
            if (ReadFirstBlockTime(source, dataAt, &ticks) && ticks > 0)
                info->startTime = static_cast<int64_t>(static_cast<double>(ticks) * timestampScale / 100.0);
            break;
        }
        if (childUnknown) break;
        if (childId == 0x1549A966) timestampScale = ReadTimestampScale(source, dataAt, childSize);  // Info
        if (childId == 0x1654AE6B && !ReadMatroskaTracks(source, dataAt, childSize, info)) break;   // Tracks
        at = dataAt + childSize;
    }
    return true;
}

// ---- FLV and Ogg: the end of the file ----

// An FLV file ends with the size of its last tag: the tag there, its header (a type, the size
// of its data) and that size agree. A file cut short ends inside a tag.
bool FlvEndsWhole(const ByteSource& source) {
    const uint64_t size = source.Size();
    uint8_t last[4];
    if (size < 13 || !source.Read(size - 4, last, 4)) return false;
    const uint32_t tagBytes = Be32(last);
    if (tagBytes == 0) return size == 13;  // a header and no tag at all
    if (tagBytes < 11 || size < 13 + 4 || tagBytes > size - 13 - 4) return false;
    uint8_t tag[11];
    if (!source.Read(size - 4 - tagBytes, tag, sizeof(tag))) return false;
    const uint32_t dataBytes = (static_cast<uint32_t>(tag[1]) << 16) | (tag[2] << 8) | tag[3];
    const uint8_t type = tag[0] & 0x1F;
    return (type == 8 || type == 9 || type == 18) && dataBytes + 11 == tagBytes;
}

// An Ogg file ends with a whole page: among the page starts ("OggS", version 0) in its last
// 64 KiB (more than the largest page), one whose header and segment table say it ends where
// the file does.
bool OggEndsWhole(const ByteSource& source) {
    const uint64_t size = source.Size();
    const size_t window = static_cast<size_t>(std::min<uint64_t>(size, 65536 + 27 + 255));
    std::vector<uint8_t> tail(window);
    if (window < 27 || !source.Read(size - window, tail.data(), window)) return false;
    for (size_t at = window - 27 + 1; at-- > 0;) {
        const uint8_t* p = tail.data() + at;
        if (!Is(p, "OggS") || p[4] != 0) continue;
        const size_t segments = p[26];
        if (at + 27 + segments > window) continue;
        size_t bytes = 27 + segments;
        for (size_t i = 0; i < segments; ++i) bytes += p[27 + i];
        if (at + bytes == window) return true;
    }
    return false;
}

class FileBytes : public ByteSource {
public:
    explicit FileBytes(HANDLE file, uint64_t size) : m_file(file), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool Read(uint64_t offset, void* buffer, size_t bytes) const override {
        if (offset > m_size || bytes > m_size - offset || bytes > 0x7fffffff) return false;
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        DWORD got = 0;
        return SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN) &&
               ReadFile(m_file, buffer, static_cast<DWORD>(bytes), &got, nullptr) && got == bytes;
    }

private:
    HANDLE m_file;
    uint64_t m_size;
};

}  // namespace

const wchar_t* ContainerName(Container container) {
    switch (container) {
        case Container::Avi: return L"AVI";
        case Container::Mp4: return L"MP4";
        case Container::Matroska: return L"Matroska";
        case Container::Flv: return L"FLV";
        case Container::Ogg: return L"Ogg";
        case Container::MpegTs: return L"MPEG-TS";
        case Container::MpegPs: return L"MPEG-PS";
        case Container::Other:
        case Container::Unknown: break;
    }
    return L"";
}

Container SniffContainer(const uint8_t* head, size_t size) {
    if (size >= 12 && Is(head, "RIFF") && Is(head + 8, "AVI ")) return Container::Avi;
    if (size >= 8 && (Is(head + 4, "ftyp") || Is(head + 4, "moov") || Is(head + 4, "mdat") || Is(head + 4, "wide") ||
                      Is(head + 4, "free") || Is(head + 4, "skip")))
        return Container::Mp4;
    if (size >= 4 && Be32(head) == 0x1A45DFA3) return Container::Matroska;
    if (size >= 4 && Is(head, "FLV\x01")) return Container::Flv;
    if (size >= 4 && Is(head, "OggS")) return Container::Ogg;
    if (size >= 4 && Be32(head) == 0x000001BA) return Container::MpegPs;
    // Transport streams: a sync byte every 188 bytes (192 in the Blu-ray form, after a
    // 4-byte time code).
    for (size_t packet : {size_t{188}, size_t{192}}) {
        const size_t first = packet == 192 ? 4 : 0;
        if (size >= first + 2 * packet + 1 && head[first] == 0x47 && head[first + packet] == 0x47 &&
            head[first + 2 * packet] == 0x47)
            return Container::MpegTs;
    }
    return size > 0 ? Container::Other : Container::Unknown;
}

const TrackInfo* MediaInfo::VideoTrack(int n) const {
    for (const TrackInfo& t : tracks)
        if (t.kind == TrackInfo::Video && n-- == 0) return &t;
    return nullptr;
}

int MediaInfo::VideoTracks() const {
    return static_cast<int>(
        std::count_if(tracks.begin(), tracks.end(), [](const TrackInfo& t) { return t.kind == TrackInfo::Video; }));
}

bool ProbeMedia(const ByteSource& source, MediaInfo* info, std::wstring* why) {
    *info = MediaInfo();
    info->fileSize = source.Size();
    uint8_t head[3 * 192 + 8] = {};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(info->fileSize, sizeof(head)));
    if (n && !source.Read(0, head, n)) {
        *why = L"its first bytes cannot be read";
        return false;
    }
    info->container = SniffContainer(head, n);
    if (info->container == Container::Mp4) return ProbeMp4(source, info, why);
    if (info->container == Container::Matroska) return ProbeMatroska(source, info, why);
    if (info->container == Container::Flv) info->endCut = !FlvEndsWhole(source);
    if (info->container == Container::Ogg) info->endCut = !OggEndsWhole(source);
    return true;
}

bool ProbeMediaFile(const std::wstring& path, MediaInfo* info, std::wstring* why) {
    kf::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(file.Get(), &size)) {
        wchar_t text[64];
        swprintf(text, 64, L"error %lu", GetLastError());
        *why = text;
        return false;
    }
    FileBytes bytes(file.Get(), static_cast<uint64_t>(size.QuadPart));
    return ProbeMedia(bytes, info, why);
}

}  // namespace host
