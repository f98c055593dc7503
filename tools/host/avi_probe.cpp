// Reading an AVI file's headers: a bounded walk over the RIFF chunks of the 'hdrl' list, and
// over the file's RIFF lists.
#include "avi_probe.h"

#include <vfwmsgs.h>

#include <cstring>
#include <vector>

#include "handles.h"

namespace host {
namespace {

// Pulls the stream facts out of an AVI file's header bytes and measures its RIFF lists.
// ReadAviInfo opens the file and hands it to ReadHeaders, which checks the first 24 bytes, loads
// the header list into memory and passes it to ParseAviHeader. There a Parser walks the chunks
// recursively into one AviInfo, its flags carrying what a stream's 'strh' said to the 'strf' after
// it. WalkRiffLists runs last, because it needs fileSize to be set.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
bool Is(const uint8_t* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

// The header list is read whole; none written by a real program comes near this.
const uint32_t kMaxHeaderList = 16u << 20;

struct Parser {
    AviInfo* info;
    std::wstring why;
    bool inVideo = false;  // the current 'strl' is the first video stream
    bool videoSeen = false;
    bool inAnyVideo = false;  // the current 'strl' is a video stream

    bool Fail(const wchar_t* text) {
        why = text;
        return false;
    }

    // The chunks in [p, end): lists recurse, the rest are read by their id.
    bool Chunks(const uint8_t* p, const uint8_t* end, int depth) {
        // Bounds the recursion, and so the stack a file can use: the contents of 'hdrl' are depth
        // 0, those of a 'strl' depth 1.
        if (depth > 4) return Fail(L"its header lists nest too deep");
        while (end - p >= 8) {
            const uint32_t size = U32(p + 4);
            // The loop condition leaves at least 8 bytes here, so the subtraction cannot wrap.
            // With 20 bytes left, a size of 12 passes and 13 fails.
            if (size > static_cast<size_t>(end - p) - 8) return Fail(L"a header chunk runs past its list");
            const uint8_t* data = p + 8;
            if (Is(p, "LIST")) {
                if (size < 4) return Fail(L"a header list has no type");
                const bool strl = Is(data, "strl");
                // Cleared on entry, so that a 'strf' is never credited to the stream of an earlier
                // list.
                if (strl) inVideo = inAnyVideo = false;
                if (!Chunks(data + 4, data + size, depth + 1)) return false;
                if (strl && inVideo) videoSeen = true;
            } else if (Is(p, "avih")) {
                if (size < 56) return Fail(L"its main header is cut short");
                info->mainFrames = U32(data + 16);
            } else if (Is(p, "dmlh")) {
                if (size < 4) return Fail(L"its extended header is cut short");
                info->hasOdml = true;
                info->odmlFrames = U32(data);
            } else if (Is(p, "strh")) {
                if (size < 36) return Fail(L"a stream header is cut short");
                inAnyVideo = Is(data, "vids");
                // The first video stream fills the single fields; later ones add only to
                // videoSizes.
                if (Is(data, "vids") && !videoSeen && !info->hasVideo) {
                    inVideo = true;
                    info->hasVideo = true;
                    info->handler = U32(data + 4);
                    info->scale = U32(data + 20);
                    info->rate = U32(data + 24);
                    info->length = U32(data + 32);
                } else if (Is(data, "auds")) {
                    ++info->audioStreams;
                }
            } else if (Is(p, "strf") && inAnyVideo && size >= 40) {
                // The casts keep the sign: a stored 0xFFFFFE20 becomes -480, a top-down height. A
                // later video stream's format under 40 bytes is skipped, while the first one's
                // fails below.
                info->videoSizes.emplace_back(static_cast<int32_t>(U32(data + 4)), static_cast<int32_t>(U32(data + 8)));
            }
            // Not an else branch: the first video stream's format must reach both this block and
            // videoSizes.
            if (Is(p, "strf") && inVideo) {
                if (size < 40) return Fail(L"the video format is cut short");
                info->width = static_cast<int32_t>(U32(data + 4));
                info->height = static_cast<int32_t>(U32(data + 8));
                info->bitCount = U16(data + 14);
                info->compression = U32(data + 16);
            }
            // RIFF pads odd chunks to even, so a size of 5 steps 14 bytes.
            const size_t step = 8 + static_cast<size_t>(size) + (size & 1);
            // The size was checked above, so only the pad byte can be absent here; a last chunk
            // without it is accepted.
            if (step > static_cast<size_t>(end - p)) break;
            p += step;
        }
        return true;
    }
};

// Seeks to an absolute offset each time, so callers need not track the file position. A short read
// counts as failure.
bool ReadAt(HANDLE file, uint64_t offset, void* buffer, DWORD bytes) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD got = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ReadFile(file, buffer, bytes, &got, nullptr) &&
           got == bytes;
}

}  // namespace

// A zero count means not given and falls through: length 0, odmlFrames 5000 and mainFrames 3000
// give 5000.
uint32_t AviInfo::PromisedFrames() const {
    if (hasVideo && length) return length;
    return hasOdml && odmlFrames ? odmlFrames : mainFrames;
}

namespace {

Failure Damaged(const std::wstring& why) { return {ExitInput, VFW_E_INVALID_FILE_FORMAT, why}; }

}  // namespace

Expected<AviInfo> ParseAviHeader(const uint8_t* data, size_t size) {
    if (size < 24 || !Is(data, "RIFF") || !Is(data + 8, "AVI ")) return Damaged(L"it is not an AVI file");
    if (!Is(data + 12, "LIST") || !Is(data + 20, "hdrl")) return Damaged(L"it does not start with its header list");
    const uint32_t listSize = U32(data + 16);
    // The list's size counts from its type at byte 20, hence size - 20, which cannot wrap after
    // the 24-byte check.
    if (listSize < 4 || listSize > size - 20) return Damaged(L"its header list is cut short");
    AviInfo info;
    Parser parser{&info, {}};
    if (!parser.Chunks(data + 24, data + 20 + listSize, 0)) return Damaged(parser.why);
    return info;
}

namespace {

// The RIFF lists one after another: 'AVI ', then 'AVIX' lists in a file past 1 GiB.
void WalkRiffLists(HANDLE file, AviInfo* info) {
    // Stops quietly at the first bytes that are no AVI list. riffEnd comes from the declared
    // sizes, so it can lie past fileSize; AviWriter::Verify compares it with the bytes written.
    uint64_t at = 0;
    uint8_t riff[12];
    while (at + 12 <= info->fileSize && ReadAt(file, at, riff, sizeof(riff)) && Is(riff, "RIFF") &&
           (Is(riff + 8, "AVI ") || Is(riff + 8, "AVIX"))) {
        ++info->riffLists;
        // 64-bit arithmetic, since a declared size near 4 GiB plus 8 would wrap in 32 bits and
        // send the walk backwards.
        const uint64_t listBytes = 8ull + U32(riff + 4);
        at += listBytes + (listBytes & 1);
        info->riffEnd = at;
    }
}

// The header list, read whole, parsed; the file's size and RIFF lists added.
Expected<AviInfo> ReadHeaders(HANDLE file, uint64_t fileSize, const std::wstring& path) {
    const auto unreadable = [&]() { return FailureOf(ExitInput, L"cannot read " + path, kf::LastErrorResult()); };
    const auto damaged = [&](const std::wstring& why) { return Damaged(path + L" is a damaged AVI file: " + why); };
    uint8_t head[24];
    if (fileSize < sizeof(head) || !ReadAt(file, 0, head, sizeof(head)) || !Is(head, "RIFF") || !Is(head + 8, "AVI "))
        return damaged(L"it is not an AVI file");
    // A missing LIST becomes size 0, which the next test refuses.
    const uint32_t listSize = Is(head + 12, "LIST") ? U32(head + 16) : 0;
    if (listSize < 4 || listSize > kMaxHeaderList || 20ull + listSize > fileSize)
        return damaged(L"its header list is missing, too large or cut short");
    // 20 bytes are the RIFF header (12) plus the list's id and size (8).
    std::vector<uint8_t> header(20 + static_cast<size_t>(listSize));
    if (!ReadAt(file, 0, header.data(), static_cast<DWORD>(header.size()))) return unreadable();
    Expected<AviInfo> info = ParseAviHeader(header.data(), header.size());
    if (!info.Ok()) return damaged(info.Error().text);
    info->fileSize = fileSize;
    WalkRiffLists(file, &*info);
    return info;
}

}  // namespace

Expected<AviInfo> ReadAviInfo(const std::wstring& path) {
    // Sharing for reading only makes the open fail while another handle can write the file, so a
    // writer must close its own first, as AviWriter::Finish does before Verify.
    const kf::UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(file.Get(), &size))
        return FailureOf(ExitInput, L"cannot read " + path, kf::LastErrorResult());
    return ReadHeaders(file.Get(), static_cast<uint64_t>(size.QuadPart), path);
}

}  // namespace host
