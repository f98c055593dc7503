// Tests of what the host makes of the inputs people have, piece by piece: the container
// headers it reads itself (MP4 and Matroska files built here box by box, whole and damaged)
// and the turn of a frame. Where the frames of a variable-rate video go is in
// frame_timing_test.cpp, the recorder in recorder_test.cpp; kfhost on real files made by
// FFmpeg in end_to_end.sh and pipeline.sh.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "media_probe.h"
#include "turn_filter.h"

namespace {

// ---- container headers ----

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
Bytes Box(const char* type, const Bytes& payload) {
    Bytes b;
    Put32(b, static_cast<uint32_t>(8 + payload.size()));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
Bytes Zeros(size_t n) { return Bytes(n, 0); }

struct Mp4Track {
    const char* handler = "vide";
    const char* codec = "avc1";
    uint16_t width = 64, height = 48;
    int32_t a = 0x10000, b = 0, c = 0, d = 0x10000;  // the matrix's turn part
    std::vector<std::pair<uint32_t, uint32_t>> stts =
        std::vector<std::pair<uint32_t, uint32_t>>(1, {10, 512});  // count, duration
    uint32_t frames = 10;
    int32_t editMediaTime = -2;  // -2: no edit list; -1 starts it with an empty edit
    uint32_t mediaScale = 12800;
    bool interlaced = false;
};

Bytes Trak(const Mp4Track& t) {
    Bytes tkhd = Zeros(4 + 20 + 8 + 8);
    for (int32_t v : {t.a, t.b, 0, t.c, t.d, 0, 0, 0, 0x40000000}) Put32(tkhd, static_cast<uint32_t>(v));
    Put32(tkhd, t.width << 16);
    Put32(tkhd, t.height << 16);
    Bytes elst;
    if (t.editMediaTime != -2) {
        Put32(elst, 0);
        Put32(elst, t.editMediaTime == -1 ? 2 : 1);
        if (t.editMediaTime == -1) {
            Put32(elst, 500);  // half a second at the movie's 1000 a second
            Put32(elst, 0xFFFFFFFFu);
            Put32(elst, 0x10000);
        }
        Put32(elst, 1000);
        Put32(elst, t.editMediaTime == -1 ? 0 : static_cast<uint32_t>(t.editMediaTime));
        Put32(elst, 0x10000);
    }
    Bytes mdhd = Zeros(12);
    Put32(mdhd, t.mediaScale);
    Put32(mdhd, 0);
    Put32(mdhd, 0);
    Bytes hdlr = Zeros(8);
    hdlr.insert(hdlr.end(), t.handler, t.handler + 4);
    hdlr.resize(hdlr.size() + 13, 0);
    Bytes entry = Zeros(6);
    Put16(entry, 1);
    Bytes visual = Zeros(16);
    Put16(visual, t.width);
    Put16(visual, t.height);
    visual.resize(70, 0);
    entry.insert(entry.end(), visual.begin(), visual.end());
    if (t.interlaced) entry = Cat({entry, Box("fiel", {2, 1})});
    Bytes stsd = Zeros(4);
    Put32(stsd, 1);
    stsd = Cat({stsd, Box(t.codec, entry)});
    Bytes stts = Zeros(4);
    Put32(stts, static_cast<uint32_t>(t.stts.size()));
    for (const auto& e : t.stts) {
        Put32(stts, e.first);
        Put32(stts, e.second);
    }
    Bytes stsz = Zeros(8);
    Put32(stsz, t.frames);
    const Bytes stbl = Box("stbl", Cat({Box("stsd", stsd), Box("stts", stts), Box("stsz", stsz)}));
    const Bytes mdia = Box("mdia", Cat({Box("mdhd", mdhd), Box("hdlr", hdlr), Box("minf", stbl)}));
    return Box("trak",
               Cat({Box("tkhd", tkhd), t.editMediaTime != -2 ? Box("edts", Box("elst", elst)) : Bytes(), mdia}));
}

// An MP4 file: ftyp, moov with the tracks, and an mdat of `mdatBytes` whose header claims
// `claimedMdat` bytes.
Bytes Mp4(const std::vector<Mp4Track>& tracks, uint32_t mdatBytes = 100, uint32_t claimedMdat = 0) {
    Bytes mvhd = Zeros(12);
    Put32(mvhd, 1000);
    mvhd.resize(100, 0);
    Bytes moov = Box("mvhd", mvhd);
    for (const Mp4Track& t : tracks) moov = Cat({moov, Trak(t)});
    Bytes mdat;
    Put32(mdat, 8 + (claimedMdat ? claimedMdat : mdatBytes));
    mdat.insert(mdat.end(), {'m', 'd', 'a', 't'});
    mdat.resize(mdat.size() + mdatBytes, 0x55);
    return Cat({Box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0}), Box("moov", moov), mdat});
}

class MemoryBytes : public host::ByteSource {
public:
    explicit MemoryBytes(Bytes bytes) : m_bytes(std::move(bytes)) {}
    uint64_t Size() const override { return m_bytes.size(); }
    bool Read(uint64_t offset, void* buffer, size_t bytes) const override {
        if (offset > m_bytes.size() || bytes > m_bytes.size() - offset) return false;
        std::memcpy(buffer, m_bytes.data() + offset, bytes);
        return true;
    }

private:
    Bytes m_bytes;
};

host::MediaInfo Probe(Bytes bytes) {
    host::MediaInfo info;
    std::wstring why;
    EXPECT_TRUE(host::ProbeMedia(MemoryBytes(std::move(bytes)), &info, &why)) << std::string(why.begin(), why.end());
    return info;
}

TEST(Mp4Probe, TracksInTheirOrderWithTheirTurnLengthAndSkip) {
    Mp4Track video;
    video.width = 1280;
    video.height = 720;
    video.a = 0, video.b = 0x10000, video.c = -0x10000, video.d = 0;  // a phone held upright
    video.frames = 90;
    video.stts = {{90, 512}};
    video.editMediaTime = 1024;  // two frames of B-frame delay at 12800 a second
    Mp4Track audio;
    audio.handler = "soun", audio.codec = "mp4a", audio.mediaScale = 48000, audio.editMediaTime = 1024;
    Mp4Track second = video;
    second.width = 320, second.height = 240, second.a = 0x10000, second.b = 0, second.c = 0, second.d = 0x10000;
    const host::MediaInfo info = Probe(Mp4({video, audio, second}));
    ASSERT_EQ(info.container, host::Container::Mp4);
    ASSERT_EQ(info.tracks.size(), 3u);
    EXPECT_FALSE(info.CutShort());
    EXPECT_EQ(info.VideoTracks(), 2);
    const host::TrackInfo* first = info.VideoTrack(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->codec, "avc1");
    EXPECT_EQ(first->width, 1280);
    EXPECT_EQ(first->height, 720);
    EXPECT_EQ(first->rotation, 90);
    EXPECT_EQ(first->frames, 90u);
    EXPECT_FALSE(first->variableRate);
    EXPECT_EQ(first->skip, 800000);
    EXPECT_EQ(first->frameDuration, 400000);  // 512 at 12800 a second
    EXPECT_EQ(first->duration, 36000000);     // 90 of them
    EXPECT_EQ(info.tracks[1].kind, host::TrackInfo::Audio);
    EXPECT_EQ(info.tracks[1].skip, 213333);  // 1024 samples of priming at 48 kHz
    ASSERT_NE(info.VideoTrack(1), nullptr);
    EXPECT_EQ(info.VideoTrack(1)->width, 320);
    EXPECT_EQ(info.VideoTrack(1)->rotation, 0);
    EXPECT_EQ(info.VideoTrack(2), nullptr);
}

TEST(Mp4Probe, TurnsByMatrix) {
    struct Case {
        int32_t a, b, c, d;
        int rotation;
    };
    const int32_t one = 0x10000;
    for (const Case& c :
         {Case{one, 0, 0, one, 0}, Case{0, one, -one, 0, 90}, Case{-one, 0, 0, -one, 180}, Case{0, -one, one, 0, 270},
          Case{-one, 0, 0, one, 0} /* a mirror: not a turn */, Case{2 * one, 0, 0, 2 * one, 0} /* a scale */}) {
        Mp4Track t;
        t.a = c.a, t.b = c.b, t.c = c.c, t.d = c.d;
        const host::MediaInfo info = Probe(Mp4({t}));
        ASSERT_NE(info.VideoTrack(0), nullptr);
        EXPECT_EQ(info.VideoTrack(0)->rotation, c.rotation) << c.a << " " << c.b << " " << c.c << " " << c.d;
    }
}

TEST(Mp4Probe, VariableRateEmptyEditAndFields) {
    Mp4Track t;
    t.stts = {{30, 512}, {20, 1280}, {1, 700}};
    t.frames = 51;
    t.editMediaTime = -1;  // half a second of nothing, then the media from its start
    t.interlaced = true;
    const host::MediaInfo info = Probe(Mp4({t}));
    ASSERT_NE(info.VideoTrack(0), nullptr);
    EXPECT_TRUE(info.VideoTrack(0)->variableRate);
    EXPECT_EQ(info.VideoTrack(0)->skip, -5000000);
    EXPECT_TRUE(info.VideoTrack(0)->interlaced);

    // Only a last sample of its own length: still a constant rate.
    t.stts = {{29, 512}, {1, 300}};
    EXPECT_FALSE(Probe(Mp4({t})).VideoTrack(0)->variableRate);
}

TEST(Mp4Probe, CutShortOrDamagedFiles) {
    Mp4Track t;
    const Bytes whole = Mp4({t}, 1000);
    EXPECT_FALSE(Probe(whole).CutShort());
    // The media data cut at 60 %: its box claims more than the file holds.
    Bytes cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(whole.size() * 6 / 10));
    host::MediaInfo info = Probe(cut);
    EXPECT_TRUE(info.CutShort());
    EXPECT_GT(info.claimedEnd, info.fileSize);
    EXPECT_EQ(info.VideoTrack(0)->frames, 10u);  // the header is whole
    // The index at the end, and the file cut before it.
    const Bytes moovLast = Cat({Box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0}), Box("mdat", Bytes(500, 1))});
    info = Probe(moovLast);
    EXPECT_TRUE(info.indexMissing);
    EXPECT_TRUE(info.CutShort());
    // A box size of 3 where a box should start: damage.
    Bytes damaged = whole;
    const Bytes tail = {0, 0, 0, 3, 'j', 'u', 'n', 'k'};
    damaged.insert(damaged.end(), tail.begin(), tail.end());
    EXPECT_TRUE(Probe(damaged).CutShort());
    // A moov whose inner boxes run past it: read as far as they go, no crash, no track made up.
    Bytes broken = whole;
    const size_t moovAt = 16;
    broken[moovAt + 8] = 0x7F;  // mvhd's size, now far past its moov
    info = Probe(broken);
    EXPECT_EQ(info.VideoTrack(0), nullptr);
}

// Matroska: EBML elements, the sizes in their shortest form.
Bytes Element(uint32_t id, const Bytes& payload) {
    Bytes b;
    for (int s = 24; s >= 0; s -= 8)
        if ((id >> s) || s == 0) b.push_back(static_cast<uint8_t>(id >> s));
    const uint64_t n = payload.size();
    if (n < 0x7F) b.push_back(static_cast<uint8_t>(0x80 | n));
    else {
        b.push_back(0x01);  // an 8-byte size
        for (int s = 48; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(n >> s));
    }
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes UIntElement(uint32_t id, uint32_t v) {
    return Element(id, {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

Bytes MkvTrack(int type, const char* codec, uint32_t width, uint32_t height, int interlaced) {
    Bytes video = Cat({UIntElement(0xB0, width), UIntElement(0xBA, height)});
    if (interlaced) video = Cat({video, UIntElement(0x9A, static_cast<uint32_t>(interlaced))});
    // 40 ms a frame, as nanoseconds in four bytes.
    const Bytes duration = Element(0x23E383, {0x02, 0x62, 0x5A, 0x00});
    return Element(0xAE, Cat({UIntElement(0x83, static_cast<uint32_t>(type)),
                              Element(0x86, Bytes(codec, codec + std::strlen(codec))),
                              type == 1 ? Cat({duration, Element(0xE0, video)}) : Bytes()}));
}

// A file of the tracks, then `head` (the Segment's elements before them: Info), then the first
// Cluster holding `cluster` (or that many filler bytes).
Bytes Mkv(const Bytes& tracks, const Bytes& cluster, size_t claimedExtra = 0, const Bytes& head = {}) {
    const Bytes ebml = Element(0x1A45DFA3, Element(0x4282, {'w', 'e', 'b', 'm'}));
    const Bytes body = Cat({head, Element(0x1654AE6B, tracks), Element(0x1F43B675, cluster)});
    Bytes segment = {0x18, 0x53, 0x80, 0x67, 0x01};
    const uint64_t n = body.size() + claimedExtra;
    for (int s = 48; s >= 0; s -= 8) segment.push_back(static_cast<uint8_t>(n >> s));
    return Cat({ebml, segment, body});
}

TEST(MatroskaProbe, TracksInterlacingAndCutShort) {
    const Bytes tracks = Cat({MkvTrack(2, "A_AAC", 0, 0, 0), MkvTrack(1, "V_MPEG4/ISO/AVC", 640, 360, 2),
                              MkvTrack(1, "V_MPEG2", 720, 576, 1)});
    host::MediaInfo info = Probe(Mkv(tracks, Bytes(300, 0x11)));
    ASSERT_EQ(info.container, host::Container::Matroska);
    ASSERT_EQ(info.tracks.size(), 3u);
    EXPECT_FALSE(info.CutShort());
    ASSERT_EQ(info.VideoTracks(), 2);
    EXPECT_EQ(info.VideoTrack(0)->width, 640);
    EXPECT_FALSE(info.VideoTrack(0)->interlaced);  // 2: progressive
    EXPECT_EQ(info.VideoTrack(1)->codec, "V_MPEG2");
    EXPECT_EQ(info.VideoTrack(1)->height, 576);
    EXPECT_TRUE(info.VideoTrack(1)->interlaced);
    EXPECT_EQ(info.VideoTrack(1)->frameDuration, 400000);
    EXPECT_EQ(info.tracks[0].kind, host::TrackInfo::Audio);
    // The Segment claims 5000 bytes more than there are.
    info = Probe(Mkv(tracks, Bytes(300, 0x11), 5000));
    EXPECT_TRUE(info.CutShort());
    EXPECT_EQ(info.VideoTracks(), 2);
}

// Where the streams' times begin: the first block's time, its Cluster's Timestamp plus its own
// offset, in the Segment's TimestampScale.
TEST(MatroskaProbe, StartTimeFromTheFirstBlock) {
    const Bytes tracks = Cat({MkvTrack(1, "V_MPEG4/ISO/AVC", 640, 360, 0), MkvTrack(2, "A_AAC", 0, 0, 0)});
    // A block: track 1, its offset from the Cluster's time (16 bits), flags, a byte of data.
    const auto block = [](uint32_t id, int16_t offset) {
        return Element(id, {0x81, static_cast<uint8_t>(static_cast<uint16_t>(offset) >> 8),
                            static_cast<uint8_t>(offset), 0x80, 0x00});
    };
    const Bytes tenthOfMs = Element(0x1549A966, Element(0x2AD7B1, {0x01, 0x86, 0xA0}));  // 100000 ns a tick
    const struct {
        const char* name;
        Bytes head, cluster;
        int64_t start;  // 100-ns units
    } cases[] = {
        {"5 s in, the audio's priming first", {}, Cat({UIntElement(0xE7, 5000), block(0xA3, -21)}), 49790000},
        {"in a BlockGroup", {}, Cat({UIntElement(0xE7, 2000), Element(0xA0, block(0xA1, 10))}), 20100000},
        {"ticks of 0.1 ms", tenthOfMs, Cat({UIntElement(0xE7, 50000), block(0xA3, 0)}), 50000000},
        {"from 0", {}, Cat({UIntElement(0xE7, 0), block(0xA3, 0)}), 0},
        {"no block to read", {}, Cat({UIntElement(0xE7, 5000), Bytes(40, 0xFF)}), 0},
        {"no Timestamp before the block", {}, block(0xA3, 300), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const host::MediaInfo info = Probe(Mkv(tracks, c.cluster, 0, c.head));
        ASSERT_EQ(info.tracks.size(), 2u);
        EXPECT_EQ(info.startTime, c.start);
    }
}

// FLV and Ogg say no size of their own: a file cut short is one that does not end with a whole
// tag (its size after it) or a whole page.
Bytes FlvTag(uint8_t type, size_t dataBytes) {
    const uint32_t n = static_cast<uint32_t>(dataBytes), whole = n + 11;
    Bytes tag = {
        type, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0, 0, 0, 0, 0, 0,
        0};
    tag.insert(tag.end(), dataBytes, 0x4F);  // "O": no "OggS" here, but letters of it
    const Bytes size = {static_cast<uint8_t>(whole >> 24), static_cast<uint8_t>(whole >> 16),
                        static_cast<uint8_t>(whole >> 8), static_cast<uint8_t>(whole)};
    return Cat({tag, size});
}
Bytes OggPage(size_t dataBytes, uint8_t flags) {
    Bytes page = {'O', 'g', 'g', 'S', 0, flags};
    page.resize(26, 0);
    Bytes table;
    for (size_t left = dataBytes;; left -= 255) {
        table.push_back(static_cast<uint8_t>(std::min<size_t>(left, 255)));
        if (left < 255) break;
    }
    page.push_back(static_cast<uint8_t>(table.size()));
    Bytes data(dataBytes, 0x4F);
    // Its data holds what looks like a page start, which must not be taken for one.
    if (dataBytes >= 40) std::memcpy(&data[8], "OggS\0\0", 6);
    return Cat({page, table, data});
}

TEST(MediaProbe, FlvAndOggCutShort) {
    const Bytes flvHead = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
    const Bytes flv = Cat({flvHead, FlvTag(18, 30), FlvTag(9, 700), FlvTag(8, 120)});
    const Bytes ogg = Cat({OggPage(30, 2), OggPage(3000, 0), OggPage(500, 4)});
    struct Case {
        const char* name;
        Bytes file;
        bool cut;
    };
    const Case cases[] = {
        {"FLV whole", flv, false},
        {"FLV of a header only", flvHead, false},
        {"FLV cut in its last tag", Bytes(flv.begin(), flv.end() - 40), true},
        {"FLV cut in the size after its last tag", Bytes(flv.begin(), flv.end() - 2), true},
        {"FLV cut in a tag's header", Bytes(flv.begin(), flv.begin() + 13 + 45 + 5), true},
        {"Ogg whole", ogg, false},
        {"Ogg of one page", OggPage(100, 6), false},
        {"Ogg cut in its last page", Bytes(ogg.begin(), ogg.end() - 100), true},
        {"Ogg cut in a page with a page start in its data", Bytes(ogg.begin(), ogg.begin() + 62 + 27 + 12 + 1000),
         true},
        {"Ogg cut in a page header", Bytes(ogg.begin(), ogg.begin() + 62 + 10), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const host::MediaInfo info = Probe(c.file);
        EXPECT_EQ(info.CutShort(), c.cut);
        EXPECT_EQ(info.endCut, c.cut);
    }
}

TEST(ContainerSniff, ByFirstBytes) {
    Bytes ts(3 * 188 + 1, 0xFF);
    ts[0] = ts[188] = ts[376] = 0x47;
    Bytes m2ts(3 * 192 + 8, 0xFF);
    m2ts[4] = m2ts[196] = m2ts[388] = 0x47;
    Bytes almost = ts;
    almost[376] = 0;
    struct Case {
        Bytes head;
        host::Container want;
    };
    const Case cases[] = {
        {ts, host::Container::MpegTs},
        {m2ts, host::Container::MpegTs},
        {almost, host::Container::Other},
        {{0, 0, 1, 0xBA, 0x44, 0, 4, 0}, host::Container::MpegPs},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, host::Container::Avi},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, host::Container::Other},
        {{0, 0, 0, 0x20, 'f', 't', 'y', 'p'}, host::Container::Mp4},
        {{0x1A, 0x45, 0xDF, 0xA3}, host::Container::Matroska},
        {{'F', 'L', 'V', 1, 5}, host::Container::Flv},
        {{'O', 'g', 'g', 'S', 0}, host::Container::Ogg},
        {{}, host::Container::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(host::SniffContainer(c.head.data(), c.head.size()), c.want);
    EXPECT_STREQ(host::ContainerName(host::Container::MpegTs), L"MPEG-TS");
    EXPECT_STREQ(host::ContainerName(host::Container::MpegPs), L"MPEG-PS");
}

TEST(MediaProbe, PrefixesAndFlippedBytesOfAHeader) {
    // Every prefix of a real header, as read and with bytes flipped: never a crash, a refusal
    // always says why, and no more tracks than the header holds.
    auto probeEveryPrefix = [](const Bytes& whole, size_t tracks, size_t flipEvery) {
        for (size_t n = 0; n <= whole.size(); ++n) {
            Bytes part(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
            for (bool flipped : {false, true}) {
                if (flipped)
                    for (size_t i = 0; i < part.size(); i += flipEvery) part[i] ^= 0xA5;
                host::MediaInfo info;
                std::wstring why;
                if (!host::ProbeMedia(MemoryBytes(part), &info, &why)) {
                    EXPECT_FALSE(why.empty()) << n;
                }
                EXPECT_LE(info.tracks.size(), tracks) << n;
                EXPECT_EQ(info.fileSize, n);
            }
        }
    };
    Mp4Track t;
    probeEveryPrefix(Mp4({t, t}, 64), 2, 7);
    probeEveryPrefix(Mkv(Cat({MkvTrack(1, "V_VP9", 64, 48, 1)}), Bytes(40, 0x11)), 1, 5);
}

// ---- the turn ----

// A 3x2 picture of distinct pixels, top row A B C, bottom row D E F; each pixel's three bytes
// are its letter and two bytes derived from it.
const char kPicture[2][4] = {"ABC", "DEF"};

void Fill(const host::PixelRows& rows, const std::vector<std::string>& picture) {
    for (LONG y = 0; y < rows.height; ++y)
        for (LONG x = 0; x < rows.width; ++x) {
            BYTE* p = rows.top + static_cast<ptrdiff_t>(y) * rows.step + 3 * x;
            const char c = picture[y][x];
            p[0] = static_cast<BYTE>(c), p[1] = static_cast<BYTE>(c + 1), p[2] = static_cast<BYTE>(c + 2);
        }
}

std::vector<std::string> Read(const host::PixelRows& rows) {
    std::vector<std::string> picture(rows.height, std::string(rows.width, '?'));
    for (LONG y = 0; y < rows.height; ++y)
        for (LONG x = 0; x < rows.width; ++x) {
            const BYTE* p = rows.top + static_cast<ptrdiff_t>(y) * rows.step + 3 * x;
            picture[y][x] = p[1] == p[0] + 1 && p[2] == p[0] + 2 ? static_cast<char>(p[0]) : '?';
        }
    return picture;
}

host::PixelRows Rows(kftest::GuardedBuffer& buffer, LONG width, LONG height, bool bottomUp) {
    const LONG stride = ((width * 24 + 31) / 32) * 4;
    if (!bottomUp) return host::PixelRows{buffer.Data(), stride, width, height};
    return host::PixelRows{buffer.Data() + static_cast<size_t>(height - 1) * stride, -stride, width, height};
}

TEST(TurnFrame, EveryTurnEitherRowOrder) {
    struct Case {
        int degrees;
        std::vector<std::string> want;  // top row first
    };
    const Case cases[] = {
        {90, {"DA", "EB", "FC"}},
        {180, {"FED", "CBA"}},
        {270, {"CF", "BE", "AD"}},
    };
    for (const Case& c : cases)
        for (bool fromBottomUp : {false, true})
            for (bool toBottomUp : {false, true}) {
                SCOPED_TRACE(std::to_string(c.degrees) + (fromBottomUp ? " from bottom-up" : " from top-down") +
                             (toBottomUp ? " to bottom-up" : " to top-down"));
                const LONG outWidth = c.degrees == 180 ? 3 : 2, outHeight = c.degrees == 180 ? 2 : 3;
                // Rows padded to four bytes; both buffers end at a guard page.
                kftest::GuardedBuffer in(12 * 2), out(static_cast<size_t>(((outWidth * 24 + 31) / 32) * 4) * outHeight);
                std::memset(out.Data(), 0xEE, out.Size());
                const host::PixelRows from = Rows(in, 3, 2, fromBottomUp),
                                      to = Rows(out, outWidth, outHeight, toBottomUp);
                Fill(from, {kPicture[0], kPicture[1]});
                host::TurnFrame(from, to, c.degrees);
                EXPECT_EQ(Read(to), c.want);
                // The padding of each output row is left alone.
                const size_t stride = static_cast<size_t>(((outWidth * 24 + 31) / 32) * 4);
                for (LONG y = 0; y < outHeight; ++y)
                    for (size_t i = static_cast<size_t>(3 * outWidth); i < stride; ++i)
                        EXPECT_EQ(out.Data()[y * stride + i], 0xEE);
            }
}

TEST(TurnFrame, QuarterTurnsUndoEachOther) {
    // 7x5: odd sizes, rows of 21 bytes padded to 24; four quarter turns give the picture back.
    const LONG w = 7, h = 5;
    std::vector<std::string> picture;
    for (LONG y = 0; y < h; ++y) {
        std::string row;
        for (LONG x = 0; x < w; ++x) row += static_cast<char>('A' + y * w + x);
        picture.push_back(row);
    }
    kftest::GuardedBuffer a(24 * 5), b(16 * 7);
    const host::PixelRows wide = Rows(a, w, h, true), tall = Rows(b, h, w, false);
    Fill(wide, picture);
    host::TurnFrame(wide, tall, 90);
    EXPECT_EQ(Read(tall)[0], "]VOHA");  // the left column, read from the bottom up
    host::TurnFrame(tall, wide, 90);
    host::TurnFrame(wide, tall, 90);
    host::TurnFrame(tall, wide, 90);
    EXPECT_EQ(Read(wide), picture);
    host::TurnFrame(wide, tall, 90);
    host::TurnFrame(tall, wide, 270);
    EXPECT_EQ(Read(wide), picture);
}

}  // namespace
