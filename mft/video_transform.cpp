// The shared transform: stream counts and information, type negotiation, the streaming
// messages and the per-sample path. See video_transform.h.
#include "video_transform.h"

#include <climits>

namespace kf {

// Index order matters twice: AvailableType offers entry 0, then entry 1, and the registration in
// kfmft_templates.cpp walks the same table with a fixed count of 2. A subtype added here also
// needs its pixel size in ReadVideoFormat, or it would be offered and then refused.
const GUID* const kVideoSubtypes[2] = {&MFVideoFormat_RGB24, &MFVideoFormat_RGB32};

namespace {

// The largest frame taken: its bytes must fit a DWORD buffer length and a signed 32-bit count.
constexpr int64_t kLargestFrameBytes = INT32_MAX;

// Gives the caller an independent copy of a type, so that neither side's later edits reach the
// other's object. The output pointer is null on failure, and is filled only after the whole
// attribute set has been copied.
HRESULT CopyType(IMFMediaType* from, IMFMediaType** to) {
    if (!to) return E_POINTER;
    *to = nullptr;
    ComPtr<IMFMediaType> copy;
    KF_RETURN_IF_FAILED(MFCreateMediaType(copy.Put()));
    KF_RETURN_IF_FAILED(from->CopyAllItems(copy.Get()));
    *to = copy.Detach();
    return S_OK;
}

}  // namespace

bool CompatibleFormats(const VideoFormat& a, const VideoFormat& b) {
    if (a.subtype != b.subtype || a.width != b.width || a.height != b.height || a.stride != b.stride) return false;
    // Row orders may differ only when at least one side left its stride out. For RGB24 at width 5
    // the default stride is 16: a type giving +16 matches one giving nothing, but not one giving
    // -16, and a type giving 20 has already failed on the stride.
    return a.topDown == b.topDown || !a.strideGiven || !b.strideGiven;
}

HRESULT ReadVideoFormat(IMFMediaType* type, VideoFormat& format) {
    if (!type) return E_POINTER;
    GUID major{}, subtype{};
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video) return MF_E_INVALIDMEDIATYPE;
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) return MF_E_INVALIDMEDIATYPE;
    VideoFormat f;
    if (subtype == MFVideoFormat_RGB24) f.pixelBytes = 3;
    else if (subtype == MFVideoFormat_RGB32) f.pixelBytes = 4;
    else return MF_E_INVALIDMEDIATYPE;
    f.subtype = subtype;
    UINT32 width = 0, height = 0;
    if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height))) return MF_E_INVALIDMEDIATYPE;
    if (width == 0 || height == 0 || width > INT32_MAX / 4 || height > INT32_MAX) return MF_E_INVALIDMEDIATYPE;
    f.width = static_cast<int32_t>(width);
    f.height = static_cast<int32_t>(height);
    const int64_t rowBytes = static_cast<int64_t>(f.width) * f.pixelBytes;
    UINT32 stored = 0;
    if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stored))) {
        const int64_t stride = static_cast<int32_t>(stored);
        const int64_t magnitude = stride < 0 ? -stride : stride;
        if (magnitude < rowBytes) return MF_E_INVALIDMEDIATYPE;
        f.stride = static_cast<int32_t>(magnitude);
        f.topDown = stride > 0;
        f.strideGiven = true;
    } else {
        // Rows padded to four bytes, in the row order of the platform's default stride for
        // the subtype (MFGetStrideForBitmapInfoHeader: negative, bottom-up, for RGB). Only its
        // sign is taken: some platforms give RGB24 the row of RGB32 there.
        LONG platform = 0;
        f.stride = ComputeStride(f.width, 8 * f.pixelBytes);
        f.topDown = SUCCEEDED(MFGetStrideForBitmapInfoHeader(subtype.Data1, width, &platform)) && platform > 0;
    }
    const int64_t frameBytes = static_cast<int64_t>(f.stride) * f.height;
    if (f.stride <= 0 || frameBytes > kLargestFrameBytes) return MF_E_INVALIDMEDIATYPE;
    f.sampleBytes = static_cast<uint32_t>(frameBytes);
    format = f;
    return S_OK;
}

CInPlaceVideoTransform::CInPlaceVideoTransform(IUnknown* outer, HRESULT* phr) : CUnknown(outer) {
    HRESULT hr = MFCreateAttributes(m_attributes.Put(), 2);
    if (SUCCEEDED(hr)) hr = m_attributes->SetUINT32(MF_SA_D3D_AWARE, FALSE);
    if (SUCCEEDED(hr)) hr = m_attributes->SetUINT32(MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE, FALSE);
    if (FAILED(hr) && phr) *phr = hr;
}

CInPlaceVideoTransform::~CInPlaceVideoTransform() = default;

// The derived transform adds its settings interface through SettingsInterface, which is asked
// after IMFTransform and before the base class. A null answer from it means the id is not its own.
STDMETHODIMP CInPlaceVideoTransform::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMFTransform) return GetInterface(static_cast<IMFTransform*>(this), ppv);
    if (IUnknown* settings = SettingsInterface(riid)) return GetInterface(settings, ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CInPlaceVideoTransform::GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum,
                                                     DWORD* outputMaximum) {
    if (!inputMinimum || !inputMaximum || !outputMinimum || !outputMaximum) return E_POINTER;
    *inputMinimum = *inputMaximum = *outputMinimum = *outputMaximum = 1;
    return S_OK;
}

STDMETHODIMP CInPlaceVideoTransform::GetStreamCount(DWORD* inputs, DWORD* outputs) {
    if (!inputs || !outputs) return E_POINTER;
    *inputs = *outputs = 1;
    return S_OK;
}

// Fixed streams numbered from 0: the documented answer is E_NOTIMPL.
STDMETHODIMP CInPlaceVideoTransform::GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) { return E_NOTIMPL; }

STDMETHODIMP CInPlaceVideoTransform::GetInputStreamInfo(DWORD stream, MFT_INPUT_STREAM_INFO* info) {
    if (!info) return E_POINTER;
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    // m_inputType and m_format must be read under one lock, or a type change on another thread
    // could pair a set type with the size of another format.
    const auto lock = m_lock.Hold();
    info->hnsMaxLatency = 0;
    info->dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES | MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                    MFT_INPUT_STREAM_FIXED_SAMPLE_SIZE | MFT_INPUT_STREAM_PROCESSES_IN_PLACE;
    // A size of 0 tells the caller that no input type is set yet. Since m_format may come from the
    // output type alone, the test is on this stream's own type and not on the format.
    info->cbSize = m_inputType ? m_format.sampleBytes : 0;
    info->cbMaxLookahead = 0;
    info->cbAlignment = 0;
    return S_OK;
}

STDMETHODIMP CInPlaceVideoTransform::GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) {
    if (!info) return E_POINTER;
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    const auto lock = m_lock.Hold();
    // MFT_OUTPUT_STREAM_PROVIDES_SAMPLES is the promise ProcessOutput keeps by returning the input
    // sample; it also lets that method refuse a sample supplied by the caller.
    info->dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                    MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE | MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
    info->cbSize = m_outputType ? m_format.sampleBytes : 0;
    info->cbAlignment = 0;
    return S_OK;
}

STDMETHODIMP CInPlaceVideoTransform::GetAttributes(IMFAttributes** attributes) {
    if (!attributes) return E_POINTER;
    *attributes = nullptr;
    // No lock is taken: the pointer is set in the constructor and not changed afterwards.
    if (!m_attributes) return E_OUTOFMEMORY;
    return m_attributes.CopyTo(attributes);
}

STDMETHODIMP CInPlaceVideoTransform::GetInputStreamAttributes(DWORD, IMFAttributes**) { return E_NOTIMPL; }
STDMETHODIMP CInPlaceVideoTransform::GetOutputStreamAttributes(DWORD, IMFAttributes**) { return E_NOTIMPL; }
STDMETHODIMP CInPlaceVideoTransform::DeleteInputStream(DWORD) { return E_NOTIMPL; }
STDMETHODIMP CInPlaceVideoTransform::AddInputStreams(DWORD, DWORD*) { return E_NOTIMPL; }

// Serves both directions. With neither side set, it lists partial types holding just the major
// type and subtype, leaving the frame size for the caller to fill in; SetType refuses a type
// without one.
HRESULT CInPlaceVideoTransform::AvailableType(bool input, DWORD index, IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    const auto lock = m_lock.Hold();
    // Once the other stream has a type, it is the only one this stream takes.
    IMFMediaType* other = input ? m_outputType.Get() : m_inputType.Get();
    if (other) return index == 0 ? CopyType(other, type) : MF_E_NO_MORE_TYPES;
    if (index >= sizeof(kVideoSubtypes) / sizeof(kVideoSubtypes[0])) return MF_E_NO_MORE_TYPES;
    ComPtr<IMFMediaType> partial;
    KF_RETURN_IF_FAILED(MFCreateMediaType(partial.Put()));
    KF_RETURN_IF_FAILED(partial->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
    KF_RETURN_IF_FAILED(partial->SetGUID(MF_MT_SUBTYPE, *kVideoSubtypes[index]));
    *type = partial.Detach();
    return S_OK;
}

STDMETHODIMP CInPlaceVideoTransform::GetInputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) {
    // A null pointer is reported ahead of a bad stream number, the same precedence the
    // current-type getters use.
    if (stream != 0) return type ? MF_E_INVALIDSTREAMNUMBER : E_POINTER;
    return AvailableType(true, index, type);
}

STDMETHODIMP CInPlaceVideoTransform::GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) {
    if (stream != 0) return type ? MF_E_INVALIDSTREAMNUMBER : E_POINTER;
    return AvailableType(false, index, type);
}

// Types may be set in either order. The first one fixes m_format, and the second has to agree with
// it. All checks and the copy come before any member changes, so a refused or test-only call
// leaves the negotiation as it was.
HRESULT CInPlaceVideoTransform::SetType(bool input, IMFMediaType* type, DWORD flags) {
    if (flags & ~static_cast<DWORD>(MFT_SET_TYPE_TEST_ONLY)) return E_INVALIDARG;
    const bool testOnly = (flags & MFT_SET_TYPE_TEST_ONLY) != 0;
    const auto lock = m_lock.Hold();
    // The held sample was accepted under the present format and will be processed with m_format,
    // so even clearing or testing a type must wait until it is taken by ProcessOutput or dropped
    // by a flush.
    if (m_pending) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
    ComPtr<IMFMediaType>& mine = input ? m_inputType : m_outputType;
    const ComPtr<IMFMediaType>& other = input ? m_outputType : m_inputType;
    if (!type) {
        // Clears the stream's type; a test of clearing has nothing to test.
        if (testOnly) return S_OK;
        mine.Reset();
        // The cleared type may have been the one that decided the row order, so the format is read
        // again from the type that remains. If the output gave +16 and the input gave no stride,
        // clearing the output returns the row order to the platform default. With no type left,
        // the derived class is told there is no format.
        if (!other) {
            FormatChanged(nullptr);
        } else if (SUCCEEDED(ReadVideoFormat(other.Get(), m_format))) {
            FormatChanged(&m_format);
        }
        return S_OK;
    }
    VideoFormat format;
    KF_RETURN_IF_FAILED(ReadVideoFormat(type, format));
    if (other && !CompatibleFormats(format, m_format)) return MF_E_INVALIDMEDIATYPE;
    if (testOnly) return S_OK;
    ComPtr<IMFMediaType> copy;
    // The copy is what gets kept: the caller still owns its type object and could change it after
    // the checks have passed.
    KF_RETURN_IF_FAILED(CopyType(type, copy.Put()));
    mine = copy;
    // The type that gives its stride decides the row order of both.
    if (!other || format.strideGiven) {
        // Skipped when the second type gives no stride, because its assumed row order must not
        // replace one stated by the first. The derived class is then not notified, as m_format has
        // not changed.
        m_format = format;
        FormatChanged(&m_format);
    }
    return S_OK;
}

STDMETHODIMP CInPlaceVideoTransform::SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    return SetType(true, type, flags);
}

STDMETHODIMP CInPlaceVideoTransform::SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    return SetType(false, type, flags);
}

STDMETHODIMP CInPlaceVideoTransform::GetInputCurrentType(DWORD stream, IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    const auto lock = m_lock.Hold();
    if (!m_inputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return CopyType(m_inputType.Get(), type);
}

STDMETHODIMP CInPlaceVideoTransform::GetOutputCurrentType(DWORD stream, IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    const auto lock = m_lock.Hold();
    if (!m_outputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return CopyType(m_outputType.Get(), type);
}

// There is one slot for a sample, so input is accepted exactly when no output is ready;
// GetOutputStatus reports the opposite state of the same m_pending.
STDMETHODIMP CInPlaceVideoTransform::GetInputStatus(DWORD stream, DWORD* flags) {
    if (!flags) return E_POINTER;
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    const auto lock = m_lock.Hold();
    if (!Negotiated()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *flags = m_pending ? 0 : MFT_INPUT_STATUS_ACCEPT_DATA;
    return S_OK;
}

STDMETHODIMP CInPlaceVideoTransform::GetOutputStatus(DWORD* flags) {
    if (!flags) return E_POINTER;
    const auto lock = m_lock.Hold();
    if (!Negotiated()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *flags = m_pending ? MFT_OUTPUT_STATUS_SAMPLE_READY : 0;
    return S_OK;
}

STDMETHODIMP CInPlaceVideoTransform::SetOutputBounds(LONGLONG, LONGLONG) { return E_NOTIMPL; }
STDMETHODIMP CInPlaceVideoTransform::ProcessEvent(DWORD, IMFMediaEvent*) { return E_NOTIMPL; }

STDMETHODIMP CInPlaceVideoTransform::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) {
    const auto lock = m_lock.Hold();
    switch (message) {
        case MFT_MESSAGE_COMMAND_FLUSH: m_pending.Reset(); return S_OK;
        case MFT_MESSAGE_SET_D3D_MANAGER:
            // Frames in system memory only (MF_SA_D3D_AWARE is false).
            return E_NOTIMPL;
        case MFT_MESSAGE_COMMAND_DRAIN:
            // A held sample is the only output left, and ProcessOutput gives it as always.
        case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
        case MFT_MESSAGE_NOTIFY_END_STREAMING:
        case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
        case MFT_MESSAGE_NOTIFY_END_OF_STREAM:
        case MFT_MESSAGE_COMMAND_MARKER:
        default: return S_OK;
    }
}

STDMETHODIMP CInPlaceVideoTransform::ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) {
    if (!sample) return E_POINTER;
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (flags != 0) return E_INVALIDARG;
    const auto lock = m_lock.Hold();
    if (!Negotiated()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // Refusing here keeps a waiting frame from being overwritten; the caller has to fetch it with
    // ProcessOutput and then offer this sample again.
    if (m_pending) return MF_E_NOTACCEPTING;
    // The sample's buffers are not looked at yet. Pixel work waits for ProcessOutput, so the
    // caller should leave the sample alone until it comes back.
    m_pending = ComPtr<IMFSample>(sample);
    return S_OK;
}

STDMETHODIMP CInPlaceVideoTransform::ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) {
    if (!buffers || !status) return E_POINTER;
    if (count != 1) return E_INVALIDARG;
    MFT_OUTPUT_DATA_BUFFER& out = buffers[0];
    if (out.dwStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    // The transform gives its own samples (the input's): the caller passes none.
    if (out.pSample) return E_INVALIDARG;
    const auto lock = m_lock.Hold();
    if (!Negotiated()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (!m_pending) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    ProcessSample(m_pending.Get());
    out.pSample = m_pending.Detach();
    out.dwStatus = 0;
    out.pEvents = nullptr;
    *status = 0;
    return S_OK;
}

void CInPlaceVideoTransform::ProcessSample(IMFSample* sample) {
    DWORD buffers = 0;
    if (FAILED(sample->GetBufferCount(&buffers)) || buffers == 0) return;
    ComPtr<IMFMediaBuffer> buffer;
    // Several buffers become one, which then stands in the sample for them.
    const HRESULT hr = buffers == 1 ? sample->GetBufferByIndex(0, buffer.Put())
                                    : sample->ConvertToContiguousBuffer(buffer.Put());
    if (FAILED(hr) || !buffer) return;

    const int64_t rowBytes = static_cast<int64_t>(m_format.width) * m_format.pixelBytes;
    FrameAccess frame;
    // A 2D buffer's own pitch is the stride, its sign the row order; the scan line it gives
    // is the picture's top row.
    ComPtr<IMF2DBuffer2> buffer2;
    ComPtr<IMF2DBuffer> buffer2d;
    BYTE* scan0 = nullptr;
    LONG pitch = 0;
    if (SUCCEEDED(buffer.As(buffer2))) {
        BYTE* start = nullptr;
        DWORD bytes = 0;
        if (FAILED(buffer2->Lock2DSize(MF2DBuffer_LockFlags_ReadWrite, &scan0, &pitch, &start, &bytes))) return;
        const int64_t stride = pitch < 0 ? -static_cast<int64_t>(pitch) : pitch;
        frame.data = pitch < 0 ? scan0 - stride * (m_format.height - 1) : scan0;
        frame.length = frame.data >= start ? static_cast<int64_t>(start + bytes - frame.data) : 0;
        frame.stride = static_cast<int32_t>(stride);
        frame.topDown = pitch > 0;
        if (frame.data >= start && stride >= rowBytes) ProcessFrame(frame, m_format);
        buffer2->Unlock2D();
        return;
    }
    if (SUCCEEDED(buffer.As(buffer2d))) {
        DWORD packed = 0;
        if (FAILED(buffer2d->GetContiguousLength(&packed))) return;
        if (FAILED(buffer2d->Lock2D(&scan0, &pitch))) return;
        const int64_t stride = pitch < 0 ? -static_cast<int64_t>(pitch) : pitch;
        frame.data = pitch < 0 ? scan0 - stride * (m_format.height - 1) : scan0;
        frame.stride = static_cast<int32_t>(stride);
        frame.topDown = pitch > 0;
        // Without the buffer's size, only a buffer made for at least this frame is worked on.
        if (stride >= rowBytes && packed >= rowBytes * m_format.height) {
            frame.length = stride * (m_format.height - 1) + rowBytes;
            ProcessFrame(frame, m_format);
        }
        buffer2d->Unlock2D();
        return;
    }
    BYTE* data = nullptr;
    DWORD maximum = 0, current = 0;
    if (FAILED(buffer->Lock(&data, &maximum, &current))) return;
    frame.data = data;
    frame.length = current;
    frame.stride = m_format.stride;
    frame.topDown = m_format.topDown;
    ProcessFrame(frame, m_format);
    buffer->Unlock();
}

FrameGeometry WorkingGeometry(const FrameAccess& frame, const VideoFormat& format, bool configured, int32_t width,
                              int32_t height) {
    if (!configured) return FrameGeometry{format.width, format.height, frame.stride};
    const int32_t stride = width == format.width ? frame.stride : ComputeStride(width, 8 * format.pixelBytes);
    return FrameGeometry{width, height, stride};
}

}  // namespace kf
