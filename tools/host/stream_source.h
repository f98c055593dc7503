// The decoded frames from the standard input (kfhost -i -): an AVI stream of uncompressed
// RGB24 frames, the form kfhost itself writes for -o - and FFmpeg writes from any video
// (ffmpeg -i VIDEO -c:v rawvideo -pix_fmt bgr24 -f avi -). The header comes once, with its
// sizes and lengths unknown; then one chunk per tick of the stream's rate: a frame, or an
// empty chunk for a tick that shows no new frame (a variable rate on a fine tick).
//
// AviStreamReader reads that form from a handle, only ever forwards. CStreamSource is the
// graph's source of those frames: one output pin, "Output", whose type is the stream's; while
// the filter runs, a reading thread fills the allocator's samples straight from the stream
// (no copy of its own) and a delivering thread sends them downstream, so the next frame is
// read while the one before it goes through the filters and out.
#pragma once
#include <windows.h>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "avi_writer.h"
#include "base_filter.h"
#include "com_ptr.h"
#include "failure.h"
#include "frame_format.h"
#include "frame_pin.h"

namespace host {

class AviStreamReader {
public:
    // `in` is not owned; `name` is the stream in messages ("the standard input").
    AviStreamReader(HANDLE in, std::wstring name);

    // The header up to the first chunk of the stream's 'movi' list: the video's format and
    // rate. A stream that is no AVI of RGB24 frames fails with ExitInput.
    Status ReadHeader();
    const FrameFormat& Format() const { return m_format; }
    AviRate Rate() const { return m_rate; }
    const std::wstring& Name() const { return m_name; }

    enum class Chunk { Frame, Gap, End };
    // The next tick: a frame read into `frame` (Format().ImageSize() bytes, rows padded as
    // the format says), a tick without one, or the end of the stream. Other chunks (audio,
    // indexes, the lists of further RIFF parts) are passed over.
    Expected<Chunk> Next(BYTE* frame);

private:
    // Exactly `bytes`; *ended (when given) is set instead of failing when the stream ends
    // before the first of them.
    Status Read(void* to, DWORD bytes, bool* ended = nullptr);
    Status Skip(DWORD bytes);
    Status ParseHeaderList(const std::vector<BYTE>& hdrl);
    Failure Damaged(const std::wstring& why) const;

    const HANDLE m_in;
    const std::wstring m_name;
    FrameFormat m_format;
    AviRate m_rate;
    std::vector<BYTE> m_scratch;  // what is passed over
    LONGLONG m_ticks = 0;
};

class CStreamSource;

class CStreamPin : public CFrameOutputPin {
public:
    CStreamPin(CStreamSource* filter, CCritSec* lock);
    ~CStreamPin() override;

    HRESULT Active() override;
    HRESULT Inactive() override;

protected:
    const FrameFormat& SentFormat() const override;

private:
    CStreamSource* const m_source;
};

class CStreamSource : public CBaseFilter {
public:
    // The reader's header has been read.
    explicit CStreamSource(std::shared_ptr<AviStreamReader> reader);
    ~CStreamSource() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }

    const FrameFormat& Format() const { return m_reader->Format(); }
    void MakeMediaType(CMediaType* mt) const;
    // Ticks of the stream that showed no new frame, so far.
    LONGLONG Gaps() const;
    // The stream's first failure (a frame cut short, a chunk of a wrong size); Ok while none.
    Status FirstFailure() const;

    struct Shared;  // what the reading thread holds (stream_source.cpp)

private:
    friend class CStreamPin;
    void StartStreaming(IMemAllocator* allocator);
    void StopStreaming();
    void DeliverAll();

    CCritSec m_lock;
    std::shared_ptr<AviStreamReader> m_reader;
    std::unique_ptr<CStreamPin> m_pin;
    std::shared_ptr<Shared> m_shared;  // with the reading thread, which may outlive a stop
    std::thread m_delivering;
};

}  // namespace host
