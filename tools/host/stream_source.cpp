// Reading the AVI stream of decoded frames, and the source filter that sends them down the
// graph from a reading and a delivering thread.
#include "stream_source.h"

#include <algorithm>
#include <cstring>

#include "frame_geometry.h"

namespace host {
namespace {

// Reads an AVI stream of raw RGB24 frames strictly forward and feeds it into a filter graph.
// ReadHeader must succeed before Next, because it sets the format by which Next judges each video
// chunk. While the graph runs, ReadFrames on its own thread fills allocator samples and queues
// them in Shared, and DeliverAll on a second thread takes them off and sends them through the pin.
// An item without a sample closes the queue. Setting Shared's stop flag ends both threads, but
// only the delivering one is joined.
constexpr DWORD Fourcc(const char (&s)[5]) {
    return static_cast<DWORD>(static_cast<BYTE>(s[0])) | (static_cast<DWORD>(static_cast<BYTE>(s[1])) << 8) |
           (static_cast<DWORD>(static_cast<BYTE>(s[2])) << 16) | (static_cast<DWORD>(static_cast<BYTE>(s[3])) << 24);
}

// The top byte is widened first, because shifting it by 24 as an int could overflow.
DWORD Le32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }

// Sizes no real video has; a header claiming more is damaged.
const LONG kMaxSide = 16384;
// The header list is small; one that claims more is not a header.
const DWORD kMaxHeaderBytes = 1 << 20;

// A stream's video chunks are '00db' or '00dc' (FFmpeg's name for raw frames).
bool IsVideoChunk(DWORD id) { return id == Fourcc("00db") || id == Fourcc("00dc"); }

}  // namespace

AviStreamReader::AviStreamReader(HANDLE in, std::wstring name) : m_in(in), m_name(std::move(name)) {}

Failure AviStreamReader::Damaged(const std::wstring& why) const {
    return Failure{ExitInput, VFW_E_INVALID_FILE_FORMAT, m_name + L" is no AVI stream of RGB24 frames: " + why};
}

// A pipe may hand over fewer bytes than asked, so this loops until all have come. With `ended`
// given, an end before the first byte is a normal end and sets it; an end after some bytes, or
// without `ended`, is an ExitPartialInput failure.
Status AviStreamReader::Read(void* to, DWORD bytes, bool* ended) {
    BYTE* at = static_cast<BYTE*>(to);
    DWORD left = bytes;
    while (left > 0) {
        DWORD got = 0;
        if (!ReadFile(m_in, at, left, &got, nullptr)) {
            const DWORD error = GetLastError();
            // A pipe whose writer has gone reads as its end.
            if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF && error != ERROR_PIPE_NOT_CONNECTED)
                return FailureOf(ExitFailed, L"cannot read " + m_name, HRESULT_FROM_WIN32(error));
            got = 0;
        }
        if (got == 0) {
            if (ended && left == bytes) {
                *ended = true;
                return {};
            }
            return Failure{ExitPartialInput, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF),
                           m_name + L" ends inside a chunk (after " + std::to_wstring(m_ticks) + L" ticks)"};
        }
        at += got;
        left -= got;
    }
    if (ended) *ended = false;
    return {};
}

// Reads and throws away, since a pipe cannot seek. An end inside the skipped bytes is a failure,
// as Read gets no `ended`.
Status AviStreamReader::Skip(DWORD bytes) {
    if (m_scratch.size() < 65536) m_scratch.resize(65536);
    while (bytes > 0) {
        const DWORD n = std::min<DWORD>(bytes, static_cast<DWORD>(m_scratch.size()));
        KF_RETURN_IF_FAILURE(Read(m_scratch.data(), n));
        bytes -= n;
    }
    return {};
}

// 'hdrl': the first stream's header and format, which must be RGB24 video.
Status AviStreamReader::ParseHeaderList(const std::vector<BYTE>& hdrl) {
    bool video = false, format = false;
    size_t at = 0;
    // Walks the chunks in [from, to) and stops at one whose data would reach past the end. An odd
    // size has a pad byte after it: 5 bytes of data move p on by 8 + 5 + 1 = 14.
    const auto chunks = [&](size_t from, size_t to, auto&& each) {
        for (size_t p = from; p + 8 <= to;) {
            const DWORD id = Le32(&hdrl[p]), size = Le32(&hdrl[p + 4]);
            if (size > to - p - 8) break;
            each(id, p + 8, static_cast<size_t>(size));
            p += 8 + size + (size & 1);
        }
    };
    chunks(at, hdrl.size(), [&](DWORD id, size_t data, size_t size) {
        // Once a video header has been found, later stream lists are passed over, so the first
        // video stream counts. Inside its list the format is taken only after the header.
        if (id != Fourcc("LIST") || size < 4 || Le32(&hdrl[data]) != Fourcc("strl") || video) return;
        chunks(data + 4, data + size, [&](DWORD sub, size_t p, size_t n) {
            if (sub == Fourcc("strh") && n >= 36 && Le32(&hdrl[p]) == Fourcc("vids")) {
                video = true;
                const DWORD scale = Le32(&hdrl[p + 20]), rate = Le32(&hdrl[p + 24]);
                if (scale && rate) m_rate = ReducedRate(rate, scale);
                else m_rate = AviRate{0, 0};
            } else if (sub == Fourcc("strf") && video && n >= 40) {
                format = true;
                const LONG width = static_cast<LONG>(Le32(&hdrl[p + 4])),
                           height = static_cast<LONG>(Le32(&hdrl[p + 8]));
                const WORD bits = static_cast<WORD>(hdrl[p + 14] | (hdrl[p + 15] << 8));
                const DWORD compression = Le32(&hdrl[p + 16]);
                m_format.width = width;
                m_format.height = height < 0 ? -height : height;
                m_format.topDown = height < 0;
                m_format.stride = bits == 24 ? kf::ComputeStride(width) : 0;
                // A stride of -1 marks a format that is refused after the walk.
                if (bits != 24 || (compression != BI_RGB && compression != Fourcc("DIB "))) m_format.stride = -1;
            }
        });
    });
    if (!video || !format) return Damaged(L"its header has no video stream");
    if (m_format.stride < 0) return Damaged(L"its video is not uncompressed 24-bit RGB");
    if (m_format.width <= 0 || m_format.height <= 0 || m_format.width > kMaxSide || m_format.height > kMaxSide)
        return Damaged(L"its header claims " + std::to_wstring(m_format.width) + L"x" +
                       std::to_wstring(m_format.height) + L" pictures");
    if (!m_rate.rate) return Damaged(L"its header gives no frame rate");
    // In 100-ns units, rounded: 30000/1001 frames a second give 333667.
    m_format.frameTime = static_cast<REFERENCE_TIME>(10000000.0 * m_rate.scale / m_rate.rate + 0.5);
    return {};
}

// Leaves the stream just behind the 'movi' type, where Next goes on. The sizes given for RIFF and
// 'movi' are not used.
Status AviStreamReader::ReadHeader() {
    BYTE riff[12];
    bool ended = false;
    KF_RETURN_IF_FAILURE(Read(riff, sizeof(riff), &ended));
    if (ended) return Failure{ExitInput, VFW_E_INVALID_FILE_FORMAT, m_name + L" is empty: no video came"};
    if (Le32(riff) != Fourcc("RIFF") || Le32(riff + 8) != Fourcc("AVI ")) return Damaged(L"it does not begin as one");
    bool header = false;
    for (;;) {
        BYTE chunk[8];
        KF_RETURN_IF_FAILURE(Read(chunk, sizeof(chunk)));
        const DWORD id = Le32(chunk), size = Le32(chunk + 4);
        if (id != Fourcc("LIST")) {
            KF_RETURN_IF_FAILURE(Skip(size + (size & 1)));
            continue;
        }
        BYTE type[4];
        KF_RETURN_IF_FAILURE(Read(type, sizeof(type)));
        if (Le32(type) == Fourcc("movi")) break;
        // Guards the subtractions below: 2 - 4 would wrap round to almost 4 GB.
        if (size < 4) return Damaged(L"a list of its header is " + std::to_wstring(size) + L" bytes");
        if (Le32(type) != Fourcc("hdrl") || header) {
            KF_RETURN_IF_FAILURE(Skip(size - 4 + (size & 1)));
            continue;
        }
        if (size - 4 > kMaxHeaderBytes) return Damaged(L"its header list claims " + std::to_wstring(size) + L" bytes");
        // The pad byte of an odd list is read along, so the next read begins at a chunk.
        std::vector<BYTE> hdrl(size - 4 + (size & 1));
        KF_RETURN_IF_FAILURE(Read(hdrl.data(), static_cast<DWORD>(hdrl.size())));
        KF_RETURN_IF_FAILURE(ParseHeaderList(hdrl));
        header = true;
    }
    if (!header) return Damaged(L"its frames come before its header");
    return {};
}

// `frame` needs room for ImageSize() bytes. Chunk::Frame means it is filled, Chunk::Gap that the
// tick has no picture and `frame` is untouched, Chunk::End that the stream stopped between two
// chunks.
Expected<AviStreamReader::Chunk> AviStreamReader::Next(BYTE* frame) {
    const DWORD padded = static_cast<DWORD>(m_format.ImageSize());
    const DWORD packed = static_cast<DWORD>(3 * m_format.width * m_format.height);
    for (;;) {
        BYTE chunk[8];
        bool ended = false;
        KF_RETURN_IF_FAILURE(Read(chunk, sizeof(chunk), &ended));
        if (ended) return Chunk::End;
        const DWORD id = Le32(chunk), size = Le32(chunk + 4);
        if (id == Fourcc("RIFF") || id == Fourcc("LIST")) {
            // A further RIFF part ('AVIX') or a list in the stream: its chunks follow.
            BYTE type[4];
            KF_RETURN_IF_FAILURE(Read(type, sizeof(type)));
            const DWORD t = Le32(type);
            if (t != Fourcc("AVIX") && t != Fourcc("movi") && t != Fourcc("rec ")) {
                if (size < 4) return Damaged(L"a list in it is " + std::to_wstring(size) + L" bytes");
                KF_RETURN_IF_FAILURE(Skip(size - 4 + (size & 1)));
            }
            continue;
        }
        if (!IsVideoChunk(id)) {
            KF_RETURN_IF_FAILURE(Skip(size + (size & 1)));
            continue;
        }
        // Gaps count too, so the number in a message is a place in the stream, from 1, not a count
        // of pictures.
        ++m_ticks;
        if (size == 0) return Chunk::Gap;
        if (size == padded) {
            KF_RETURN_IF_FAILURE(Read(frame, size));
        } else if (size == packed) {
            // Rows without their padding: each to its place.
            const DWORD row = static_cast<DWORD>(3 * m_format.width);
            for (LONG y = 0; y < m_format.height; ++y) {
                BYTE* to = frame + static_cast<size_t>(y) * static_cast<size_t>(m_format.stride);
                KF_RETURN_IF_FAILURE(Read(to, row));
                // Sample buffers are used again, so the padding is cleared lest it carry bytes of
                // an older picture.
                std::memset(to + row, 0, static_cast<size_t>(m_format.stride) - row);
            }
        } else {
            return Damaged(L"frame " + std::to_wstring(m_ticks) + L" has " + std::to_wstring(size) +
                           L" bytes, not the " + std::to_wstring(padded) + L" of a " + std::to_wstring(m_format.width) +
                           L"x" + std::to_wstring(m_format.height) + L" RGB24 frame");
        }
        if (size & 1) {
            BYTE pad;
            KF_RETURN_IF_FAILURE(Read(&pad, 1));
        }
        return Chunk::Frame;
    }
}

// What the reading thread and the filter share. The reading thread may still wait on the
// stream after a stop (a read from a pipe cannot be called off), so it holds this, and the
// allocator, for as long as it runs; it never touches the filter.
struct CStreamSource::Shared {
    std::shared_ptr<AviStreamReader> reader;
    kf::ComPtr<IMemAllocator> allocator;
    // Guards queue, stop and failure; gaps is atomic because Gaps() reads it without the lock.
    std::mutex lock;
    std::condition_variable changed;
    struct Item {
        kf::ComPtr<IMediaSample> sample;  // null: the end of the stream
    };
    std::deque<Item> queue;  // read, not yet delivered
    bool stop = false;
    Status failure;
    std::atomic<LONGLONG> gaps{0};
};

namespace {

// The reading thread: every frame into a sample of the allocator, stamped with its tick's
// time, then queued for delivery; the end (or the first failure) queued after the last.
void ReadFrames(const std::shared_ptr<CStreamSource::Shared>& s) {
    AviStreamReader& reader = *s->reader;
    const FrameFormat& f = reader.Format();
    const AviRate rate = reader.Rate();
    // Worked out from the tick each time instead of adding durations, so rounding does not pile
    // up: at 30000/1001, tick 3 is 1001000, while three times 333667 would be 1001001.
    const auto timeOf = [&](LONGLONG tick) {
        return static_cast<REFERENCE_TIME>(static_cast<double>(tick) * 10000000.0 * rate.scale / rate.rate + 0.5);
    };
    LONGLONG tick = 0;
    bool first = true;
    Status failure;
    for (;;) {
        {
            // The lock is dropped before GetBuffer and the read, which may both wait for long;
            // holding it would block a stop.
            std::lock_guard<std::mutex> hold(s->lock);
            if (s->stop) return;
        }
        kf::ComPtr<IMediaSample> sample;
        if (FAILED(s->allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0))) return;  // decommitted: stopping
        BYTE* data = nullptr;
        // Checked before Next, which writes a whole frame without knowing the buffer's size.
        if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < static_cast<LONG>(f.ImageSize())) {
            failure = Failure{ExitFailed, E_UNEXPECTED, L"the allocator's buffers are smaller than a frame"};
            break;
        }
        Expected<AviStreamReader::Chunk> chunk = reader.Next(data);
        // A gap sends no sample and only moves the time on; the same buffer serves the next read.
        // After a frame at tick 0 and two gaps, the next frame is stamped with tick 3.
        while (chunk.Ok() && *chunk == AviStreamReader::Chunk::Gap) {
            ++tick;
            ++s->gaps;
            chunk = reader.Next(data);
        }
        if (!chunk.Ok()) {
            failure = chunk.Error();
            break;
        }
        if (*chunk == AviStreamReader::Chunk::End) break;
        REFERENCE_TIME start = timeOf(tick), stop = timeOf(tick + 1);
        ++tick;
        sample->SetActualDataLength(static_cast<LONG>(f.ImageSize()));
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        sample->SetDiscontinuity(first);
        first = false;
        std::lock_guard<std::mutex> hold(s->lock);
        s->queue.push_back({std::move(sample)});
        s->changed.notify_all();
    }
    std::lock_guard<std::mutex> hold(s->lock);
    // Set under the same lock as the closing item, so the delivering thread finds it there when it
    // reaches that item, after the samples queued before.
    s->failure = failure;
    s->queue.push_back({});
    s->changed.notify_all();
}

}  // namespace

void CStreamSource::DeliverAll() {
    const std::shared_ptr<Shared> s = m_shared;
    m_pin->DeliverNewSegment(0, 0x7fffffffffffffffLL, 1.0);
    for (;;) {
        Shared::Item item;
        {
            // Held only to take an item: Deliver can block downstream, and a stop must be able to
            // set the flag meanwhile.
            std::unique_lock<std::mutex> hold(s->lock);
            s->changed.wait(hold, [&] { return s->stop || !s->queue.empty(); });
            if (s->stop) return;
            item = std::move(s->queue.front());
            s->queue.pop_front();
        }
        if (!item.sample) {
            Status failure;
            {
                std::lock_guard<std::mutex> hold(s->lock);
                failure = s->failure;
            }
            // End of stream is sent only when reading ended without a failure; otherwise the graph
            // gets an abort event and FirstFailure keeps the details.
            if (failure.Ok()) m_pin->DeliverEndOfStream();
            else NotifyEvent(EC_ERRORABORT, failure.Error().hr, 0);
            return;
        }
        const HRESULT hr = m_pin->Deliver(item.sample.Get());
        // Given back before the next wait, since the reading thread may be waiting for a free
        // buffer.
        item.sample.Reset();
        if (hr != S_OK) {
            // S_FALSE: downstream wants no more; a failure has been reported downstream.
            std::lock_guard<std::mutex> hold(s->lock);
            // Once a stop has been asked for, a failed delivery is part of shutting down and
            // raises no event.
            if (FAILED(hr) && !s->stop) NotifyEvent(EC_ERRORABORT, hr, 0);
            s->stop = true;
            s->queue.clear();
            s->changed.notify_all();
            return;
        }
    }
}

// One frame being read, one waiting, one going through the filters and out.
CStreamPin::CStreamPin(CStreamSource* filter, CCritSec* lock) : CFrameOutputPin(filter, lock, 3), m_source(filter) {}

CStreamPin::~CStreamPin() { m_source->StopStreaming(); }

const FrameFormat& CStreamPin::SentFormat() const { return m_source->Format(); }

HRESULT CStreamPin::Active() {
    // The base class goes first: the reading thread asks for a buffer at once and ends without a
    // word if the allocator is not committed.
    KF_RETURN_IF_FAILED(CFrameOutputPin::Active());
    // Joins the delivering thread of an earlier run; assigning over a std::thread that is still
    // joinable would terminate the process.
    m_source->StopStreaming();
    m_source->StartStreaming(Allocator());
    return S_OK;
}

HRESULT CStreamPin::Inactive() {
    {
        const std::shared_ptr<CStreamSource::Shared> s = m_source->m_shared;
        if (s) {
            std::lock_guard<std::mutex> hold(s->lock);
            // Set before the buffers are decommitted, so a delivery that fails because of that is
            // not reported as an abort.
            s->stop = true;
            s->queue.clear();
            s->changed.notify_all();
        }
    }
    // Decommitting releases a reading thread that waits for a free buffer.
    const HRESULT hr = CFrameOutputPin::Inactive();
    m_source->StopStreaming();
    return hr;
}

CStreamSource::CStreamSource(std::shared_ptr<AviStreamReader> reader)
    : CBaseFilter(nullptr, &m_lock, CLSID_NULL), m_reader(std::move(reader)) {
    m_pin = std::make_unique<CStreamPin>(this, &m_lock);
}

// DeliverAll uses the filter and its pin, so its thread must have ended before they go.
CStreamSource::~CStreamSource() { StopStreaming(); }

void CStreamSource::StartStreaming(IMemAllocator* allocator) {
    // A new one for each run, because a reading thread left from an earlier run may still hold the
    // old one, whose stop flag stays set.
    m_shared = std::make_shared<Shared>();
    m_shared->reader = m_reader;
    m_shared->allocator = kf::ComPtr<IMemAllocator>(allocator);
    // Its own: the reading thread is left to end by itself, never joined (it may be waiting on
    // the stream when the run stops; the stream's end, or the process's, ends it).
    std::thread([s = m_shared] { ReadFrames(s); }).detach();
    m_delivering = std::thread([this] { DeliverAll(); });
}

// Can be called repeatedly, and before any start. It must not run on the delivering thread, which
// would then join itself.
void CStreamSource::StopStreaming() {
    if (m_shared) {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        m_shared->stop = true;
        m_shared->queue.clear();
        m_shared->changed.notify_all();
    }
    // Outside the lock, which the delivering thread needs to see the flag.
    if (m_delivering.joinable()) m_delivering.join();
}

// The count stays readable after a stop, until the next start replaces Shared.
LONGLONG CStreamSource::Gaps() const { return m_shared ? m_shared->gaps.load() : 0; }

// Reports failures of reading only, and only once the reading thread has finished; those of
// Deliver go out as events.
Status CStreamSource::FirstFailure() const {
    if (!m_shared) return {};
    std::lock_guard<std::mutex> hold(m_shared->lock);
    return m_shared->failure;
}

void CStreamSource::MakeMediaType(CMediaType* mt) const { MakeRgb24Type(Format(), mt); }

}  // namespace host
