// CTestInPlace: see the header.
#include "inplace_test_filter.h"
#include "video_type.h"

namespace kftest {

// Each entry alters one property of a valid RGB24 type. Spoil a fresh type every time: the 16-bit
// entry writes through the format block, which the entry before it has removed.
const std::vector<TypeSpoiler>& RefusedTypes() {
    static const std::vector<TypeSpoiler> cases = {
        {"audio", [](CMediaType& m) { m.SetType(&MEDIATYPE_Audio); }},
        {"RGB32", [](CMediaType& m) { m.SetSubtype(&MEDIASUBTYPE_RGB32); }},
        {"VideoInfo2", [](CMediaType& m) { m.SetFormatType(&FORMAT_VideoInfo2); }},
        {"short format", [](CMediaType& m) { m.SetFormat(m.Format(), 8); }},
        {"no format", [](CMediaType& m) { m.ResetFormatBuffer(); }},
        {"16 bits", [](CMediaType& m) { reinterpret_cast<VIDEOINFOHEADER*>(m.Format())->bmiHeader.biBitCount = 16; }},
    };
    return cases;
}

// Both events reset themselves after waking one waiter and start unsignalled, so every held frame
// needs its own SetEvent on release.
CTestInPlace::CTestInPlace(bool modifiesData)
    : CTransInPlaceFilter(nullptr, nullptr, CLSID_TestInPlace, nullptr, modifiesData),
      entered(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      release(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

// No thread may still be waiting in Transform here, since the handles it waits on are closed.
CTestInPlace::~CTestInPlace() {
    CloseHandle(entered);
    CloseHandle(release);
}

namespace {
HRESULT CheckRgb24(const CMediaType* mt) { return mt && kf::Rgb24VideoInfo(*mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
}  // namespace

HRESULT CTestInPlace::CheckInputType(const CMediaType* mt) { return CheckRgb24(mt); }

HRESULT CTestInPlace::Transform(IMediaSample* sample) {
    // The index is taken before any early return, so refused frames are counted and later frames
    // keep their numbers.
    const int frame = transformCalls++;
    // The flag is only ever lowered, so one call under the wrong locks stays visible after any
    // number of good ones.
    if (!m_csReceive.IsHeldByThisThread() || m_csFilter.IsHeldByThisThread()) lockOrderSeen = false;
    if (holdInTransform) {
        SetEvent(entered);
        WaitForSingleObject(release, INFINITE);
    }
    const HRESULT hr = result ? result(frame) : S_OK;
    // Any result but S_OK, S_FALSE included, leaves the bytes as they came and the buffer
    // unrecorded.
    if (hr != S_OK) return hr;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_UNEXPECTED;
    const long length = sample->GetActualDataLength();
    // Complementing turns 0x00 into 0xFF and 0x12 into 0xED; a second pass would restore the
    // frame.
    for (long i = 0; i < length; ++i) data[i] = static_cast<BYTE>(~data[i]);
    {
        const auto lock = m_recordLock.Hold();
        m_buffers.push_back(data);
    }
    return S_OK;
}

HRESULT CTestInPlace::AlterQuality(Quality) {
    ++qualityCalls;
    return answerQuality ? S_OK : S_FALSE;
}

HRESULT CTestInPlace::StartStreaming() {
    ++startCalls;
    return S_OK;
}

HRESULT CTestInPlace::StopStreaming() {
    ++stopCalls;
    return S_OK;
}

namespace {
// Stores hr only while first still holds S_OK, so with S_FALSE followed by E_FAIL it keeps
// S_FALSE. A failed exchange overwrites its expected value, hence the local copy.
HRESULT Noted(std::atomic<HRESULT>& first, HRESULT hr) {
    HRESULT none = S_OK;
    if (hr != S_OK) first.compare_exchange_strong(none, hr);
    return hr;
}
}  // namespace

HRESULT CTestInPlace::EndOfStream() {
    // Counted before the base call, so the count is already up while downstream handles the end of
    // stream.
    ++endOfStreamCalls;
    return Noted(firstDownstreamFailure, CTransInPlaceFilter::EndOfStream());
}

HRESULT CTestInPlace::Receive(IMediaSample* pSample) {
    return Noted(firstDownstreamFailure, CTransInPlaceFilter::Receive(pSample));
}

std::vector<BYTE*> CTestInPlace::TransformedBuffers() const {
    // The lock covers the copy, so a test may call this while frames are still being transformed.
    const auto lock = m_recordLock.Hold();
    return m_buffers;
}

CTestCopy::CTestCopy() : CTransformFilter(nullptr, CLSID_TestInPlace) {}

HRESULT CTestCopy::CheckInputType(const CMediaType* mt) { return CheckRgb24(mt); }

HRESULT CTestCopy::CheckTransform(const CMediaType* in, const CMediaType* out) {
    return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Called on any thread (a peer's enumeration): the input's type as a snapshot.
HRESULT CTestCopy::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    // Holding the shared pointer keeps the type alive during the copy; with no type on the input
    // the call fails.
    const std::shared_ptr<const CMediaType> input = m_pInput->ConnectionType();
    return input ? mt->Set(*input) : E_UNEXPECTED;
}

HRESULT CTestCopy::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) {
    props->cBuffers = 1;
    props->cbBuffer = static_cast<long>(m_pInput->CurrentMediaType().GetSampleSize());
    if (props->cbAlign <= 0) props->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    KF_RETURN_IF_FAILED(alloc->SetProperties(props, &actual));
    // An allocator may grant less than was asked, and a smaller buffer could not hold a whole
    // frame.
    return actual.cbBuffer >= props->cbBuffer ? S_OK : E_FAIL;
}

HRESULT CTestCopy::Transform(IMediaSample* in, IMediaSample* out) {
    const int frame = transformCalls++;
    const HRESULT hr = result ? result(frame) : S_OK;
    if (hr != S_OK) return hr;
    BYTE *from = nullptr, *to = nullptr;
    const long length = in->GetActualDataLength();
    // The size check comes before the loop, so a frame longer than the output buffer is refused
    // with nothing written.
    if (FAILED(in->GetPointer(&from)) || FAILED(out->GetPointer(&to)) || length > out->GetSize()) return E_UNEXPECTED;
    for (long i = 0; i < length; ++i) to[i] = static_cast<BYTE>(~from[i]);
    return out->SetActualDataLength(length);
}

}  // namespace kftest
