// Writing the output AVI 2.0 file: chunks appended with checked writes, one RIFF list after
// another, the indexes at the end of each list, the headers rewritten in place at the end.
#include "avi_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "avi_probe.h"

namespace host {
namespace {

constexpr DWORD Fourcc(const char (&s)[5]) {
    return static_cast<DWORD>(static_cast<BYTE>(s[0])) | (static_cast<DWORD>(static_cast<BYTE>(s[1])) << 8) |
           (static_cast<DWORD>(static_cast<BYTE>(s[2])) << 16) | (static_cast<DWORD>(static_cast<BYTE>(s[3])) << 24);
}

const DWORD kAvifHasIndex = 0x10, kAvifIsInterleaved = 0x100, kAviifKeyframe = 0x10;
const DWORD kIndexHeaderBytes = 24;  // of a super index or a standard index, after the chunk header
const DWORD kSuperEntryBytes = 16;
const DWORD kDmlhBytes = 248;
const DWORD kEmptyChunksABatch = 512;


}  // namespace

// Little-endian fields appended to a byte vector.
struct AviBytes {
    std::vector<BYTE> b;
    void U8(BYTE v) { b.push_back(v); }
    void U16(WORD v) {
        U8(static_cast<BYTE>(v));
        U8(static_cast<BYTE>(v >> 8));
    }
    void U32(DWORD v) {
        U16(static_cast<WORD>(v));
        U16(static_cast<WORD>(v >> 16));
    }
    void U64(ULONGLONG v) {
        U32(static_cast<DWORD>(v));
        U32(static_cast<DWORD>(v >> 32));
    }
    void Raw(const void* p, size_t n) {
        b.insert(b.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
    }
    void Zeros(size_t n) { b.insert(b.end(), n, 0); }
    // Starts a chunk (or a list with its type); End fills in its size and pads it to even.
    size_t Begin(DWORD id, DWORD listType = 0) {
        U32(id);
        const size_t at = b.size();
        U32(0);
        if (listType) U32(listType);
        return at;
    }
    void End(size_t at) {
        const DWORD size = static_cast<DWORD>(b.size() - at - 4);
        std::memcpy(&b[at], &size, 4);
        if (size & 1) U8(0);
    }
};

AviRate ReducedRate(unsigned long long rate, unsigned long long scale) {
    unsigned long long a = rate, b = scale;
    while (b) {
        const unsigned long long t = a % b;
        a = b;
        b = t;
    }
    if (a) {
        rate /= a;
        scale /= a;
    }
    while (rate > 0xffffffffull || scale > 0xffffffffull) {
        rate /= 2;
        scale /= 2;
    }
    return AviRate{static_cast<DWORD>(rate ? rate : 1), static_cast<DWORD>(scale ? scale : 1)};
}

AviRate RateForFrameTime(REFERENCE_TIME frameTime) {
    if (frameTime <= 0) return AviRate{30, 1};
    // A rate of num/den frames a second has a frame time of 1e7 * den / num, which a media
    // type holds rounded or cut to 100 ns.
    for (const unsigned long long den : {1ull, 1001ull}) {
        const double num = std::floor(1e7 * static_cast<double>(den) / static_cast<double>(frameTime) + 0.5);
        if (num < 1 || num > 1e6) continue;
        const double exact = 1e7 * static_cast<double>(den) / num;
        if (std::floor(exact + 0.5) == static_cast<double>(frameTime) ||
            std::floor(exact) == static_cast<double>(frameTime))
            return ReducedRate(static_cast<unsigned long long>(num), den);
    }
    return ReducedRate(10000000, static_cast<unsigned long long>(frameTime));
}

AviWriter::AviWriter(const std::wstring& path, ULONGLONG riffBytes) : m_file(path), m_riffBytes(riffBytes) {}

AviWriter::~AviWriter() = default;

std::unique_ptr<AviWriter> AviWriter::ToStream(HANDLE stream, const std::wstring& name) {
    std::unique_ptr<AviWriter> writer(new AviWriter(name));
    writer->m_stream = stream;
    writer->m_streamName = name;
    return writer;
}

// A stream whose reader has gone (a pipe closed at its other end) is the reader's choice or
// failure, not ours: its own status, and how far the run got.
Status AviWriter::WriteFailureOfStream(HRESULT hr) {
    const std::wstring got = L" (after " + std::to_wstring(m_frames) + L" frames)";
    // Wine gives ERROR_PIPE_NOT_CONNECTED for a Unix pipe whose reader has exited.
    if (hr == HRESULT_FROM_WIN32(ERROR_NO_DATA) || hr == HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE) ||
        hr == HRESULT_FROM_WIN32(ERROR_PIPE_NOT_CONNECTED))
        return Fail({ExitOutputClosed, hr, L"the reader of " + m_streamName + L" closed it" + got});
    if (IsDiskFullResult(hr))
        return Fail({ExitDiskFull, hr, L"cannot write " + m_streamName + L": the disk is full" + got});
    return Fail(FailureOf(ExitFailed, L"cannot write " + m_streamName + got, hr));
}

Status AviWriter::Fail(Failure failure) {
    if (!m_failure) m_failure = std::move(failure);
    return *m_failure;
}

Status AviWriter::WriteFailure(HRESULT hr) {
    if (m_stream) return WriteFailureOfStream(hr);
    if (IsDiskFullResult(hr))
        return Fail({ExitDiskFull, hr,
                     L"cannot write " + m_file.FinalPath() + L": the disk is full (" + std::to_wstring(m_end >> 20) +
                         L" MiB written, " + std::to_wstring(m_frames) + L" frames)"});
    return Fail(FailureOf(ExitFailed, L"cannot write " + m_file.FinalPath(), hr));
}

Status AviWriter::WriteAt(ULONGLONG offset, const void* data, DWORD bytes) {
    if (m_stream) {
        if (offset != m_end) return Fail({ExitFailed, E_UNEXPECTED, L"internal error: a stream is only appended to"});
        // A pipe may take less than asked at a time; what is left goes after it.
        const BYTE* from = static_cast<const BYTE*>(data);
        while (bytes > 0) {
            DWORD written = 0;
            if (!WriteFile(m_stream, from, bytes, &written, nullptr)) return WriteFailure(kf::LastErrorResult());
            if (written == 0) return WriteFailure(HRESULT_FROM_WIN32(ERROR_NO_DATA));
            from += written;
            bytes -= written;
        }
        return {};
    }
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD written = 0;
    if (!SetFilePointerEx(m_file.Handle(), at, nullptr, FILE_BEGIN) ||
        !WriteFile(m_file.Handle(), data, bytes, &written, nullptr))
        return WriteFailure(kf::LastErrorResult());
    // A short write without an error is what a full disk gives on some systems.
    if (written != bytes) return WriteFailure(HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    return {};
}

Status AviWriter::Append(const void* data, DWORD bytes) {
    KF_RETURN_IF_FAILURE(WriteAt(m_end, data, bytes));
    m_end += bytes;
    return {};
}

// Whether the writer can take more: open and not failed.
Status AviWriter::Writable() const {
    if (m_failure) return *m_failure;
    if (!m_open) return Failure{ExitFailed, E_UNEXPECTED, L"the AVI file is not open"};
    return {};
}

Status AviWriter::Open(const FrameFormat& format, AviRate rate, const WAVEFORMATEX* audio) {
    const auto lock = m_lock.Hold();
    m_format = format;
    m_rate = rate;
    if (!m_stream) KF_RETURN_IF_FAILURE(m_file.Create());
    m_video = Stream{Fourcc("00db"), Fourcc("ix00"), 0, {}, 0, {}, 0};
    m_hasAudio = audio != nullptr;
    if (audio) {
        const size_t bytes = sizeof(WAVEFORMATEX) + (audio->wFormatTag == WAVE_FORMAT_PCM ? 0 : audio->cbSize);
        m_audioFormat.assign(reinterpret_cast<const BYTE*>(audio), reinterpret_cast<const BYTE*>(audio) + bytes);
        if (audio->wFormatTag == WAVE_FORMAT_PCM) reinterpret_cast<WAVEFORMATEX*>(m_audioFormat.data())->cbSize = 0;
        m_audio = Stream{Fourcc("01wb"), Fourcc("ix01"), 0, {}, 0, {}, 0};
    }
    m_staging.assign(8 + format.ImageSize(), 0);
    const DWORD id = m_video.chunkId, size = static_cast<DWORD>(format.ImageSize());
    std::memcpy(&m_staging[0], &id, 4);
    std::memcpy(&m_staging[4], &size, 4);
    if (m_stream) {
        m_emptyChunks.assign(8 * kEmptyChunksABatch, 0);
        for (DWORD i = 0; i < kEmptyChunksABatch; ++i) std::memcpy(&m_emptyChunks[8 * i], &id, 4);
    }
    KF_RETURN_IF_FAILURE(WriteHeaders());
    m_headerEnd = m_end;
    m_riffAt = 0;
    m_moviAt = m_end;
    AviBytes movi;
    movi.Begin(Fourcc("LIST"), Fourcc("movi"));
    KF_RETURN_IF_FAILURE(Append(movi.b.data(), static_cast<DWORD>(movi.b.size())));
    m_open = true;
    return {};
}

const WAVEFORMATEX* AviWriter::AudioFormat() const {
    return m_hasAudio ? reinterpret_cast<const WAVEFORMATEX*>(m_audioFormat.data()) : nullptr;
}

DWORD AviWriter::AudioBlockAlign() const {
    const WAVEFORMATEX* wfx = AudioFormat();
    return wfx && wfx->nBlockAlign ? wfx->nBlockAlign : 1;
}

// The main header: rates, sizes and the first RIFF list's frame count.
void AviWriter::AddMainHeader(AviBytes& h) const {
    const DWORD framesInFirst = m_firstList ? static_cast<DWORD>(m_frames) : static_cast<DWORD>(m_framesInFirstList);
    const DWORD frameBytes = static_cast<DWORD>(m_format.ImageSize());
    const WAVEFORMATEX* wfx = AudioFormat();
    const size_t avih = h.Begin(Fourcc("avih"));
    h.U32(static_cast<DWORD>((1000000ull * m_rate.scale + m_rate.rate / 2) / m_rate.rate));
    h.U32(static_cast<DWORD>(static_cast<ULONGLONG>(frameBytes) * m_rate.rate / m_rate.scale +
                             (wfx ? wfx->nAvgBytesPerSec : 0)));
    h.U32(0);
    h.U32((m_stream ? 0 : kAvifHasIndex) | (wfx ? kAvifIsInterleaved : 0));
    h.U32(framesInFirst);
    h.U32(0);
    h.U32(wfx ? 2 : 1);
    h.U32(m_largestChunk ? m_largestChunk + 8 : frameBytes + 8);
    h.U32(static_cast<DWORD>(m_format.width));
    h.U32(static_cast<DWORD>(m_format.height));
    h.Zeros(16);
    h.End(avih);
}

// A stream's super index, with room for every entry it may get.
void AviWriter::AddSuperIndex(AviBytes& h, const Stream& s) const {
    const size_t indx = h.Begin(Fourcc("indx"));
    h.U16(4);
    h.U8(0);
    h.U8(0);  // an index of indexes
    h.U32(s.superEntries);
    h.U32(s.chunkId);
    h.Zeros(12);
    h.Raw(s.superIndex.data(), s.superIndex.size());
    h.Zeros(static_cast<size_t>(kSuperIndexEntries - s.superEntries) * kSuperEntryBytes);
    h.End(indx);
}

// The video stream's list: header, bottom-up RGB24 format, super index.
void AviWriter::AddVideoStream(AviBytes& h) const {
    const DWORD frameBytes = static_cast<DWORD>(m_format.ImageSize());
    const size_t strl = h.Begin(Fourcc("LIST"), Fourcc("strl"));
    const size_t strh = h.Begin(Fourcc("strh"));
    h.U32(Fourcc("vids"));
    h.U32(Fourcc("DIB "));
    h.Zeros(12);  // flags, priority, language, initial frames
    h.U32(m_rate.scale);
    h.U32(m_rate.rate);
    h.U32(0);
    h.U32(static_cast<DWORD>(m_frames));
    h.U32(frameBytes);
    h.U32(0xffffffff);
    h.U32(0);
    h.U32(0);  // the frame rectangle's left and top
    h.U16(static_cast<WORD>(m_format.width));
    h.U16(static_cast<WORD>(m_format.height));
    h.End(strh);
    const size_t strf = h.Begin(Fourcc("strf"));
    BITMAPINFOHEADER bih = {};
    bih.biSize = sizeof(bih);
    bih.biWidth = m_format.width;
    bih.biHeight = m_format.height;  // bottom-up
    bih.biPlanes = 1;
    bih.biBitCount = 24;
    bih.biCompression = BI_RGB;
    bih.biSizeImage = frameBytes;
    h.Raw(&bih, sizeof(bih));
    h.End(strf);
    if (!m_stream) AddSuperIndex(h, m_video);
    h.End(strl);
}

// The audio stream's list: header, the WAVEFORMATEX, super index.
void AviWriter::AddAudioStream(AviBytes& h) const {
    const WAVEFORMATEX* wfx = AudioFormat();
    const DWORD blockAlign = AudioBlockAlign();
    const size_t strl = h.Begin(Fourcc("LIST"), Fourcc("strl"));
    const size_t strh = h.Begin(Fourcc("strh"));
    h.U32(Fourcc("auds"));
    h.Zeros(16);  // handler, flags, priority, language, initial frames
    h.U32(blockAlign);
    h.U32(wfx->nSamplesPerSec * blockAlign);
    h.U32(0);
    h.U32(static_cast<DWORD>(m_audioBytes / blockAlign));
    h.U32(wfx->nAvgBytesPerSec);
    h.U32(0xffffffff);
    h.U32(blockAlign);
    h.Zeros(8);
    h.End(strh);
    const size_t strf = h.Begin(Fourcc("strf"));
    h.Raw(m_audioFormat.data(), m_audioFormat.size());
    h.End(strf);
    if (!m_stream) AddSuperIndex(h, m_audio);
    h.End(strl);
}

// The whole header block: RIFF header, 'hdrl' with each stream's header, format and super
// index, and the OpenDML header. The same size at the start as at the end, so the final one
// is written over the first.
Status AviWriter::WriteHeaders() {
    AviBytes h;
    const size_t riff = h.Begin(Fourcc("RIFF"), Fourcc("AVI "));
    const size_t hdrl = h.Begin(Fourcc("LIST"), Fourcc("hdrl"));
    AddMainHeader(h);
    AddVideoStream(h);
    if (m_hasAudio) AddAudioStream(h);
    // A stream has no indexes, so no OpenDML header either; its sizes stay 0.
    if (!m_stream) {
        const size_t odml = h.Begin(Fourcc("LIST"), Fourcc("odml"));
        const size_t dmlh = h.Begin(Fourcc("dmlh"));
        h.U32(static_cast<DWORD>(m_frames));
        h.Zeros(kDmlhBytes - 4);
        h.End(dmlh);
        h.End(odml);
    }
    h.End(hdrl);
    if (m_stream) {
        const DWORD unknown = 0;
        std::memcpy(&h.b[riff], &unknown, 4);
        return Append(h.b.data(), static_cast<DWORD>(h.b.size()));
    }
    // The RIFF size: the first list's own end, or, while writing, a placeholder fixed by EndList.
    const DWORD riffSize = m_firstList ? static_cast<DWORD>(m_end > 8 ? m_end - 8 : h.b.size() - 8)
                                       : static_cast<DWORD>(m_firstRiffEnd - 8);
    std::memcpy(&h.b[riff], &riffSize, 4);
    if (m_end == 0) return Append(h.b.data(), static_cast<DWORD>(h.b.size()));
    if (h.b.size() != m_headerEnd)
        return Fail({ExitFailed, E_UNEXPECTED, L"internal error: the AVI header changed size"});
    return WriteAt(0, h.b.data(), static_cast<DWORD>(h.b.size()));
}

Status AviWriter::WriteStandardIndex(Stream& stream) {
    if (stream.entries.empty()) return {};
    if (stream.superEntries == kSuperIndexEntries)
        return Fail({ExitFailed, E_FAIL,
                     m_file.FinalPath() + L" would need more than " + std::to_wstring(kSuperIndexEntries) +
                         L" RIFF lists; process a shorter piece"});
    AviBytes ix;
    const size_t chunk = ix.Begin(stream.indexId);
    ix.U16(2);
    ix.U8(0);
    ix.U8(1);  // an index of chunks
    ix.U32(static_cast<DWORD>(stream.entries.size()));
    ix.U32(stream.chunkId);
    ix.U64(m_moviAt);
    ix.U32(0);
    for (const IndexEntry& e : stream.entries) {
        ix.U32(e.offset);
        ix.U32(e.size);
    }
    ix.End(chunk);
    const ULONGLONG at = m_end;
    KF_RETURN_IF_FAILURE(Append(ix.b.data(), static_cast<DWORD>(ix.b.size())));
    AviBytes entry;
    entry.U64(at);
    entry.U32(static_cast<DWORD>(ix.b.size()));
    entry.U32(stream.durationInList);
    stream.superIndex.insert(stream.superIndex.end(), entry.b.begin(), entry.b.end());
    ++stream.superEntries;
    stream.entries.clear();
    stream.durationInList = 0;
    return {};
}

// The first RIFF list ends with the legacy index, which covers it alone.
Status AviWriter::EndFirstList() {
    AviBytes idx1;
    idx1.U32(Fourcc("idx1"));
    idx1.U32(static_cast<DWORD>(m_legacyIndex.size()));
    KF_RETURN_IF_FAILURE(Append(idx1.b.data(), 8));
    if (!m_legacyIndex.empty())
        KF_RETURN_IF_FAILURE(Append(m_legacyIndex.data(), static_cast<DWORD>(m_legacyIndex.size())));
    m_legacyIndex.clear();
    m_framesInFirstList = m_frames;
    m_audioBytesInFirstList = m_audioBytes;
    m_firstRiffEnd = m_end;
    return {};
}

Status AviWriter::EndList(bool last) {
    KF_RETURN_IF_FAILURE(WriteStandardIndex(m_video));
    if (m_hasAudio) KF_RETURN_IF_FAILURE(WriteStandardIndex(m_audio));
    const DWORD moviSize = static_cast<DWORD>(m_end - m_moviAt - 8);
    KF_RETURN_IF_FAILURE(WriteAt(m_moviAt + 4, &moviSize, 4));
    if (m_firstList) KF_RETURN_IF_FAILURE(EndFirstList());
    const DWORD riffSize = static_cast<DWORD>(m_end - m_riffAt - 8);
    KF_RETURN_IF_FAILURE(WriteAt(m_riffAt + 4, &riffSize, 4));
    m_firstList = false;
    if (last) return {};
    m_riffAt = m_end;
    AviBytes next;
    next.Begin(Fourcc("RIFF"), Fourcc("AVIX"));
    m_moviAt = m_end + 12;
    next.Begin(Fourcc("LIST"), Fourcc("movi"));
    return Append(next.b.data(), static_cast<DWORD>(next.b.size()));
}

Status AviWriter::WriteChunk(Stream& stream, const BYTE* chunk, DWORD bytes, DWORD duration) {
    if (m_stream) {
        KF_RETURN_IF_FAILURE(Append(chunk, 8 + bytes));
        const BYTE pad = 0;
        if (bytes & 1) KF_RETURN_IF_FAILURE(Append(&pad, 1));
        return {};
    }
    const DWORD chunkBytes = 8 + bytes + (bytes & 1);
    // What the list still needs at its end: both streams' standard indexes and, in the
    // first list, the legacy index.
    const ULONGLONG closing = 2 * (8 + kIndexHeaderBytes) +
                              8ull * (m_video.entries.size() + m_audio.entries.size() + 1) +
                              (m_firstList ? 8 + m_legacyIndex.size() + 16 : 0);
    const bool listHasChunks = !m_video.entries.empty() || !m_audio.entries.empty();
    if (listHasChunks && m_end + chunkBytes + closing - m_riffAt > m_riffBytes) KF_RETURN_IF_FAILURE(EndList(false));
    const ULONGLONG at = m_end;
    KF_RETURN_IF_FAILURE(Append(chunk, 8 + bytes));
    if (bytes & 1) {
        const BYTE pad = 0;
        KF_RETURN_IF_FAILURE(Append(&pad, 1));
    }
    stream.entries.push_back({static_cast<DWORD>(at + 8 - m_moviAt), bytes});
    stream.durationInList += duration;
    if (m_firstList) {
        AviBytes e;
        e.U32(stream.chunkId);
        e.U32(kAviifKeyframe);
        e.U32(static_cast<DWORD>(at - (m_moviAt + 8)));
        e.U32(bytes);
        m_legacyIndex.insert(m_legacyIndex.end(), e.b.begin(), e.b.end());
    }
    if (bytes > m_largestChunk) m_largestChunk = bytes;
    return {};
}

Status AviWriter::WriteFrame(const BYTE* frame) {
    const auto lock = m_lock.Hold();
    KF_RETURN_IF_FAILURE(Writable());
    // Into a stream, a bottom-up frame whose rows have no padding goes out as it is, from the
    // sample's own buffer: the chunk's header, then the frame.
    if (m_stream && !m_format.topDown && m_format.stride == 3 * m_format.width) {
        KF_RETURN_IF_FAILURE(Append(m_staging.data(), 8));
        KF_RETURN_IF_FAILURE(Append(frame, static_cast<DWORD>(m_format.ImageSize())));
        ++m_frames;
        return {};
    }
    // Rows go out bottom-up with their padding cleared: what upstream left in the padding is
    // not picture, and the file should not depend on it.
    const size_t stride = static_cast<size_t>(m_format.stride), pixels = 3 * static_cast<size_t>(m_format.width);
    BYTE* rows = &m_staging[8];
    for (LONG y = 0; y < m_format.height; ++y) {
        const LONG from = m_format.topDown ? m_format.height - 1 - y : y;
        std::memcpy(rows + y * stride, frame + from * stride, pixels);
    }
    KF_RETURN_IF_FAILURE(WriteChunk(m_video, m_staging.data(), static_cast<DWORD>(m_format.ImageSize()), 1));
    // Where its data went (a new RIFF list may have begun before it).
    if (!m_stream) m_frameAt.push_back(m_moviAt + m_video.entries.back().offset);
    ++m_frames;
    return {};
}

Status AviWriter::ReadFrame(LONG index, BYTE* frame) {
    const auto lock = m_lock.Hold();
    KF_RETURN_IF_FAILURE(Writable());
    if (m_stream) return Failure{ExitFailed, E_NOTIMPL, L"internal error: " + m_streamName + L" cannot be read back"};
    if (index < 0 || static_cast<size_t>(index) >= m_frameAt.size())
        return Failure{ExitFailed, E_INVALIDARG,
                       L"internal error: frame " + std::to_wstring(index + 1) + L" of " + m_file.FinalPath() +
                           L" was not written"};
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(m_frameAt[static_cast<size_t>(index)]);
    const DWORD bytes = static_cast<DWORD>(m_format.ImageSize());
    BYTE* rows = &m_staging[8];
    DWORD read = 0;
    const bool ok = SetFilePointerEx(m_file.Handle(), at, nullptr, FILE_BEGIN) &&
                    ReadFile(m_file.Handle(), rows, bytes, &read, nullptr);
    if (!ok || read != bytes)
        return FailureOf(ExitFailed,
                         L"cannot read back frame " + std::to_wstring(index + 1) + L" of " + m_file.TempPath(),
                         ok ? HRESULT_FROM_WIN32(ERROR_HANDLE_EOF) : kf::LastErrorResult());
    // The file holds the rows bottom-up.
    const size_t stride = static_cast<size_t>(m_format.stride);
    for (LONG y = 0; y < m_format.height; ++y) {
        const LONG to = m_format.topDown ? m_format.height - 1 - y : y;
        std::memcpy(frame + to * stride, rows + y * stride, stride);
    }
    return {};
}

Status AviWriter::WriteGap(LONG ticks) {
    const auto lock = m_lock.Hold();
    KF_RETURN_IF_FAILURE(Writable());
    if (!m_stream) return Fail({ExitFailed, E_UNEXPECTED, L"internal error: an AVI file has a frame at every tick"});
    while (ticks > 0) {
        const DWORD batch = std::min<DWORD>(static_cast<DWORD>(ticks), kEmptyChunksABatch);
        KF_RETURN_IF_FAILURE(Append(m_emptyChunks.data(), 8 * batch));
        ticks -= static_cast<LONG>(batch);
    }
    return {};
}

Status AviWriter::WriteAudio(const BYTE* data, size_t bytes) {
    const auto lock = m_lock.Hold();
    KF_RETURN_IF_FAILURE(Writable());
    if (!m_hasAudio) return Failure{ExitFailed, E_UNEXPECTED, L"the AVI file has no audio stream"};
    if (bytes == 0) return {};
    if (bytes > 0x7fffffff) return Failure{ExitFailed, E_INVALIDARG, L"an audio buffer is too large"};
    m_audioStaging.resize(8 + bytes);
    const DWORD id = m_audio.chunkId, size = static_cast<DWORD>(bytes);
    std::memcpy(&m_audioStaging[0], &id, 4);
    std::memcpy(&m_audioStaging[4], &size, 4);
    std::memcpy(&m_audioStaging[8], data, bytes);
    KF_RETURN_IF_FAILURE(WriteChunk(m_audio, m_audioStaging.data(), size, size / AudioBlockAlign()));
    m_audioBytes += bytes;
    return {};
}

Status AviWriter::Verify() {
    const Expected<AviInfo> info = ReadAviInfo(m_file.TempPath());
    std::wstring wrong;
    if (!info.Ok()) wrong = info.Error().text;
    else if (info->fileSize != m_end)
        wrong = L"it has " + std::to_wstring(info->fileSize) + L" bytes, not " + std::to_wstring(m_end);
    else if (info->riffEnd != m_end) wrong = L"its RIFF lists end at byte " + std::to_wstring(info->riffEnd);
    else if (!info->hasVideo || info->length != static_cast<DWORD>(m_frames) || !info->hasOdml ||
             info->odmlFrames != static_cast<DWORD>(m_frames))
        wrong = L"its headers do not say " + std::to_wstring(m_frames) + L" frames";
    else if (info->width != m_format.width || info->height != m_format.height)
        wrong = L"its headers give the wrong picture size";
    if (wrong.empty()) return {};
    return Fail({ExitFailed, E_FAIL,
                 L"the finished " + m_file.FinalPath() + L" does not read back as written (" + wrong + L")"});
}

Status AviWriter::Finish(bool replace) {
    const auto lock = m_lock.Hold();
    KF_RETURN_IF_FAILURE(Writable());
    if (m_stream) {
        // Everything is written; the reader ends the stream when the handle closes.
        m_open = false;
        return {};
    }
    KF_RETURN_IF_FAILURE(EndList(true));
    KF_RETURN_IF_FAILURE(WriteHeaders());
    m_open = false;
    const HRESULT closed = m_file.Close();
    if (FAILED(closed)) return WriteFailure(closed);
    KF_RETURN_IF_FAILURE(Verify());
    const Status committed = m_file.Commit(replace);
    if (!committed.Ok()) return Fail(committed.Error());
    return {};
}

}  // namespace host
