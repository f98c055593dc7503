// CInPlaceVideoTransform: the Media Foundation side both transforms share. A synchronous MFT
// with one input and one output stream (both id 0) of uncompressed RGB24 or RGB32 video, the
// output type always equal to the input type, that changes each frame in the sample it was
// given and hands that same sample on (it provides its output samples, the input's).
//
// Every IMFTransform method takes the transform's one lock (m_lock) for its whole call, so
// the methods may come from any threads. The per-frame work (ProcessFrame of the transform
// above) runs under it too, inside ProcessOutput; a settings interface that needs the frame
// state takes the same lock, which is the last one taken: nothing waits for another lock
// while holding it.
//
// Per sample: ProcessInput keeps one reference to the sample; ProcessOutput locks its one
// buffer (through IMF2DBuffer where the buffer has it, whose pitch gives the stride and the
// row order), calls ProcessFrame and gives the sample to the caller. Nothing is allocated.
#pragma once
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>

#include <cstdint>

#include "com_ptr.h"
#include "critsec.h"
#include "frame_geometry.h"
#include "unknown.h"

namespace kf {

// What a negotiated type says about its frames.
struct VideoFormat {
    GUID subtype{};
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixelBytes = 0;  // 3 (RGB24) or 4 (RGB32)
    int32_t stride = 0;      // bytes a row, positive
    bool topDown = false;
    bool strideGiven = false;  // by MF_MT_DEFAULT_STRIDE; else the default
    uint32_t sampleBytes = 0;  // stride * height
};

// Whether types of these formats can stand on the two sides of the transform: the same
// subtype and size, and the same stride and row order, where a type without
// MF_MT_DEFAULT_STRIDE agrees with any row order of the default stride (converters hand on
// types without one).
bool CompatibleFormats(const VideoFormat& a, const VideoFormat& b);

// The format of a type this transform takes: video, RGB24 or RGB32, a frame size whose frame
// fits in 2^31 bytes, and an MF_MT_DEFAULT_STRIDE, when there is one, that holds a row. The
// stride is the attribute's (its sign gives the row order), or else width * 3 or width * 4
// rounded up to four bytes in the row order of the platform's default stride for the subtype
// (MFGetStrideForBitmapInfoHeader; bottom-up for RGB). With both types set, the one that
// gives the stride decides the row order: an application that knows its frames' row order
// sets it on one side when the other comes from a converter without it.
// MF_E_INVALIDMEDIATYPE for any other type.
HRESULT ReadVideoFormat(IMFMediaType* type, VideoFormat& format);

// The type's subtypes, in the order GetInputAvailableType offers them.
extern const GUID* const kVideoSubtypes[2];

// One frame as the buffer holds it: its first row in memory, the bytes from there to the
// end of the buffer's valid data, the stride and the row order.
struct FrameAccess {
    uint8_t* data = nullptr;
    int64_t length = 0;
    int32_t stride = 0;
    bool topDown = false;
};

// The geometry a frame is worked on with: the negotiated size until SetFormat gives one (as
// width and height), then that. The stride is the frame's own for the negotiated width, else
// the default stride of the pixel size for the configured width.
FrameGeometry WorkingGeometry(const FrameAccess& frame, const VideoFormat& format, bool configured, int32_t width,
                              int32_t height);

class CInPlaceVideoTransform : public CUnknown, public IMFTransform {
public:
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum,
                                 DWORD* outputMaximum) override;
    STDMETHODIMP GetStreamCount(DWORD* inputs, DWORD* outputs) override;
    STDMETHODIMP GetStreamIDs(DWORD inputSize, DWORD* inputIds, DWORD outputSize, DWORD* outputIds) override;
    STDMETHODIMP GetInputStreamInfo(DWORD stream, MFT_INPUT_STREAM_INFO* info) override;
    STDMETHODIMP GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) override;
    STDMETHODIMP GetAttributes(IMFAttributes** attributes) override;
    STDMETHODIMP GetInputStreamAttributes(DWORD stream, IMFAttributes** attributes) override;
    STDMETHODIMP GetOutputStreamAttributes(DWORD stream, IMFAttributes** attributes) override;
    STDMETHODIMP DeleteInputStream(DWORD stream) override;
    STDMETHODIMP AddInputStreams(DWORD count, DWORD* ids) override;
    STDMETHODIMP GetInputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) override;
    STDMETHODIMP GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) override;
    STDMETHODIMP SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) override;
    STDMETHODIMP SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) override;
    STDMETHODIMP GetInputCurrentType(DWORD stream, IMFMediaType** type) override;
    STDMETHODIMP GetOutputCurrentType(DWORD stream, IMFMediaType** type) override;
    STDMETHODIMP GetInputStatus(DWORD stream, DWORD* flags) override;
    STDMETHODIMP GetOutputStatus(DWORD* flags) override;
    STDMETHODIMP SetOutputBounds(LONGLONG lower, LONGLONG upper) override;
    STDMETHODIMP ProcessEvent(DWORD stream, IMFMediaEvent* event) override;
    STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override;
    STDMETHODIMP ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) override;
    STDMETHODIMP ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override;

protected:
    CInPlaceVideoTransform(IUnknown* outer, HRESULT* phr);
    ~CInPlaceVideoTransform() override;

    // The settings interface of the transform above, for QueryInterface, or nullptr.
    virtual IUnknown* SettingsInterface(REFIID riid) = 0;
    // The input type has been set (format given) or cleared (nullptr); under m_lock.
    virtual void FormatChanged(const VideoFormat* format) = 0;
    // Changes one frame in place; under m_lock. Never fails: a frame it cannot work on safely
    // stays as it is.
    virtual void ProcessFrame(const FrameAccess& frame, const VideoFormat& format) = 0;

    CCritSec m_lock;

private:
    HRESULT SetType(bool input, IMFMediaType* type, DWORD flags);
    HRESULT AvailableType(bool input, DWORD index, IMFMediaType** type);
    // Both types set: samples may flow.
    bool Negotiated() const { return m_inputType && m_outputType; }
    void ProcessSample(IMFSample* sample);

    ComPtr<IMFAttributes> m_attributes;
    ComPtr<IMFMediaType> m_inputType;
    ComPtr<IMFMediaType> m_outputType;
    VideoFormat m_format;         // of m_inputType (or m_outputType alone)
    ComPtr<IMFSample> m_pending;  // taken by ProcessInput, handed on by ProcessOutput
};

}  // namespace kf
