// The transforms' test support; see mft_support.h.
#include "mft_support.h"

#include <atomic>
#include <cstring>

#include "flip_settings.h"
#include "stamp_settings.h"

namespace mfttest {

namespace {

// Media Foundation for the whole program, started before the first test.
class MediaFoundationEnvironment : public testing::Environment {
public:
    // googletest runs this ahead of the tests; a fatal failure here keeps them from running, so no
    // test meets a platform that did not start.
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK); }
    void TearDown() override {
        MFShutdown();
        // The platform's source reader and media session under Wine finish tearing down their
        // GStreamer pipelines on threads of their own after the last release; a process that
        // ends in the middle of that cleanup can crash in it after every test has passed (one
        // exit in ten or so, the exit code given by then, but the loader's status a crash's).
        // Give them the time they take.
        Sleep(500);
    }
};
// Registered while globals are constructed, so it is in place before the tests run. googletest
// takes ownership of the object: it must not be deleted here. The variable exists only to make the
// call happen.
const testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new MediaFoundationEnvironment);

// A media buffer over guard-paged memory: its maximum and current length are the memory's
// size, and the byte after the last is a no-access page.
class GuardedMediaBuffer final : public IMFMediaBuffer {
public:
    explicit GuardedMediaBuffer(std::unique_ptr<kftest::GuardedBuffer> memory) : m_memory(std::move(memory)) {}

    // Only these two interfaces are answered. A query for IMF2DBuffer fails, which sends
    // SampleBytes down its plain Lock path even when it is given a layout.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFMediaBuffer) {
            *ppv = static_cast<IMFMediaBuffer*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        // The new count is kept in a local because m_refs is gone once the object has deleted
        // itself.
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    // Hands out the guarded memory itself, not a copy, so a transform that reads or writes past
    // the last byte faults at once. The pointer holds as long as the buffer lives; there is no
    // lock state, and Unlock has nothing to undo.
    STDMETHODIMP Lock(BYTE** data, DWORD* maximum, DWORD* current) override {
        if (!data) return E_POINTER;
        *data = m_memory->Data();
        if (maximum) *maximum = static_cast<DWORD>(m_memory->Size());
        if (current) *current = m_current;
        return S_OK;
    }
    STDMETHODIMP Unlock() override { return S_OK; }
    STDMETHODIMP GetCurrentLength(DWORD* length) override {
        if (!length) return E_POINTER;
        *length = m_current;
        return S_OK;
    }
    STDMETHODIMP SetCurrentLength(DWORD length) override {
        // A length equal to the memory's size is accepted; a greater one is refused and the old
        // length stays.
        if (length > m_memory->Size()) return E_INVALIDARG;
        m_current = length;
        return S_OK;
    }
    STDMETHODIMP GetMaxLength(DWORD* length) override {
        if (!length) return E_POINTER;
        *length = static_cast<DWORD>(m_memory->Size());
        return S_OK;
    }

private:
    // Private, so the buffer can only live on the heap and end through Release.
    ~GuardedMediaBuffer() = default;
    // Starts at one, the creator's own reference: whoever makes the buffer must attach it, not add
    // another.
    std::atomic<ULONG> m_refs{1};
    std::unique_ptr<kftest::GuardedBuffer> m_memory;
    // Zero until SetCurrentLength is called; the constructor does not set it to the memory's size.
    DWORD m_current = 0;
};

// The sample takes its own reference to the buffer, so the caller may let go of its pointer
// afterwards. Returns null when either step fails.
kf::ComPtr<IMFSample> SampleOf(IMFMediaBuffer* buffer) {
    kf::ComPtr<IMFSample> sample;
    if (FAILED(MFCreateSample(sample.Put())) || FAILED(sample->AddBuffer(buffer))) return nullptr;
    return sample;
}

}  // namespace

HRESULT CreateTransform(CreateFunction create, kf::ComPtr<IMFTransform>& out) {
    HRESULT hr = S_OK;
    CUnknown* object = create(nullptr, &hr);
    // A creation function can fail by returning null, by setting hr, or both; null with a success
    // code still has to come out as a failure.
    if (!object) return FAILED(hr) ? hr : E_FAIL;
    // This reference spans the query. Once it is released, the object is held by out alone, or by
    // nobody when the query failed.
    object->NonDelegatingAddRef();
    const HRESULT qi = object->NonDelegatingQueryInterface(IID_IMFTransform, out.PutVoid());
    object->NonDelegatingRelease();
    // An error from creation outranks the query's result, so out can hold an object although the
    // call returns a failure.
    return FAILED(hr) ? hr : qi;
}

kf::ComPtr<IMFMediaType> VideoType(const GUID& subtype, UINT32 width, UINT32 height, LONG stride) {
    kf::ComPtr<IMFMediaType> type;
    if (FAILED(MFCreateMediaType(type.Put()))) return nullptr;
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height);
    // The attribute is unsigned, so a negative, bottom-up stride is stored as its two's complement
    // bits: -192 becomes 0xFFFFFF40.
    if (stride != 0) type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(stride));
    return type;
}

testing::AssertionResult Negotiate(IMFTransform* transform, IMFMediaType* type) {
    // The input type goes first, then the same type on the output. Flags of 0 set the type rather
    // than just test it, and anything but S_OK counts as a refusal, other success codes included.
    const HRESULT in = transform->SetInputType(0, type, 0);
    if (in != S_OK) return testing::AssertionFailure() << "SetInputType: 0x" << std::hex << in;
    const HRESULT out = transform->SetOutputType(0, type, 0);
    if (out != S_OK) return testing::AssertionFailure() << "SetOutputType: 0x" << std::hex << out;
    return testing::AssertionSuccess();
}

PixelLayout MakePixelLayout(int32_t width, int32_t height, int32_t pixelBytes, bool topDown) {
    PixelLayout l;
    l.width = width;
    l.height = height;
    l.pixelBytes = pixelBytes;
    // Rounds the row up to a multiple of four bytes: 157 pixels of 3 bytes are 471, (471 + 3) / 4
    // * 4 = 472, one byte of padding. Rows of 4-byte pixels get none.
    l.stride = (width * pixelBytes + 3) / 4 * 4;
    l.topDown = topDown;
    return l;
}

kf::ComPtr<IMFMediaType> LayoutType(const PixelLayout& layout) {
    return VideoType(layout.Subtype(), layout.width, layout.height, layout.SignedStride());
}

kf::ComPtr<IMFSample> MemorySample(const std::vector<BYTE>& bytes, LONGLONG time, LONGLONG duration) {
    kf::ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(MFCreateMemoryBuffer(static_cast<DWORD>(bytes.size()), buffer.Put()))) return nullptr;
    BYTE* data = nullptr;
    if (FAILED(buffer->Lock(&data, nullptr, nullptr))) return nullptr;
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    buffer->Unlock();
    // A new memory buffer's current length is zero; without this, readers of the sample would find
    // it empty.
    buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
    kf::ComPtr<IMFSample> sample = SampleOf(buffer.Get());
    if (sample) {
        sample->SetSampleTime(time);
        sample->SetSampleDuration(duration);
    }
    return sample;
}

kf::ComPtr<IMFSample> GuardedSample(const std::vector<BYTE>& bytes) {
    std::unique_ptr<kftest::GuardedBuffer> memory = kftest::GuardedBuffer::Create(bytes.size());
    if (!memory) return nullptr;
    if (!bytes.empty()) std::memcpy(memory->Data(), bytes.data(), bytes.size());
    kf::ComPtr<IMFMediaBuffer> buffer;
    // Attach takes over the count of one the buffer starts with; adding a reference instead would
    // leak the buffer and its guarded memory.
    buffer.Attach(new GuardedMediaBuffer(std::move(memory)));
    buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
    return SampleOf(buffer.Get());
}

namespace {

// The D3D format codes MFCreate2DMediaBuffer takes for the two subtypes.
DWORD FourCC(const PixelLayout& layout) { return layout.pixelBytes == 4 ? 22 /* X8R8G8B8 */ : 20 /* R8G8B8 */; }

// Row m in memory order of the 2D buffer: its scan line 0 is the picture's top row.
BYTE* MemoryRow(BYTE* scan0, LONG pitch, const PixelLayout& layout, int m) {
    const int pictureRow = layout.topDown ? m : layout.height - 1 - m;
    // The pitch can be negative, so the offset is computed in a signed type.
    return scan0 + static_cast<ptrdiff_t>(pitch) * pictureRow;
}

}  // namespace

kf::ComPtr<IMFSample> TwoDimensionalSample(const PixelLayout& layout, const std::vector<BYTE>& bytes) {
    kf::ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(MFCreate2DMediaBuffer(layout.width, layout.height, FourCC(layout), !layout.topDown, buffer.Put())))
        return nullptr;
    kf::ComPtr<IMF2DBuffer> buffer2d;
    if (FAILED(buffer.As(buffer2d))) return nullptr;
    BYTE* scan0 = nullptr;
    LONG pitch = 0;
    if (FAILED(buffer2d->Lock2D(&scan0, &pitch))) return nullptr;
    const size_t rowBytes = static_cast<size_t>(layout.width) * layout.pixelBytes;
    // Source rows advance by the layout's stride and target rows by the platform's pitch, which
    // may differ. Only pixel bytes are copied, not the padding.
    for (int m = 0; m < layout.height; ++m)
        std::memcpy(MemoryRow(scan0, pitch, layout, m), bytes.data() + static_cast<size_t>(m) * layout.stride,
                    rowBytes);
    buffer2d->Unlock2D();
    DWORD length = 0;
    buffer2d->GetContiguousLength(&length);
    buffer->SetCurrentLength(length);
    return SampleOf(buffer.Get());
}

std::vector<BYTE> SampleBytes(IMFSample* sample, const PixelLayout* layout) {
    std::vector<BYTE> bytes;
    DWORD count = 0;
    sample->GetBufferCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        kf::ComPtr<IMFMediaBuffer> buffer;
        // A buffer that cannot be fetched or locked adds no bytes, so the caller sees the failure
        // as a result that is too short.
        if (FAILED(sample->GetBufferByIndex(i, buffer.Put()))) continue;
        kf::ComPtr<IMF2DBuffer> buffer2d;
        if (layout && SUCCEEDED(buffer.As(buffer2d))) {
            BYTE* scan0 = nullptr;
            LONG pitch = 0;
            if (FAILED(buffer2d->Lock2D(&scan0, &pitch))) continue;
            const size_t rowBytes = static_cast<size_t>(layout->width) * layout->pixelBytes;
            // Zero-filled, so row padding reads as 0 whatever the platform's memory held there.
            std::vector<BYTE> frame(layout->Bytes(), 0);
            for (int m = 0; m < layout->height; ++m)
                std::memcpy(frame.data() + static_cast<size_t>(m) * layout->stride, MemoryRow(scan0, pitch, *layout, m),
                            rowBytes);
            buffer2d->Unlock2D();
            bytes.insert(bytes.end(), frame.begin(), frame.end());
            continue;
        }
        BYTE* data = nullptr;
        DWORD current = 0;
        if (FAILED(buffer->Lock(&data, nullptr, &current))) continue;
        bytes.insert(bytes.end(), data, data + current);
        buffer->Unlock();
    }
    return bytes;
}

testing::AssertionResult RunSample(IMFTransform* transform, IMFSample* in, kf::ComPtr<IMFSample>& out) {
    const HRESULT input = transform->ProcessInput(0, in, 0);
    if (input != S_OK) return testing::AssertionFailure() << "ProcessInput: 0x" << std::hex << input;
    // pSample stays null: the transform must supply the output sample itself.
    MFT_OUTPUT_DATA_BUFFER buffer = {};
    DWORD status = 0;
    const HRESULT output = transform->ProcessOutput(0, 1, &buffer, &status);
    if (output != S_OK) return testing::AssertionFailure() << "ProcessOutput: 0x" << std::hex << output;
    if (!buffer.pSample) return testing::AssertionFailure() << "ProcessOutput gave no sample";
    // The caller owns the returned sample and any event collection; Attach takes the first without
    // another reference, and the second is released unread.
    out.Attach(buffer.pSample);
    if (buffer.pEvents) buffer.pEvents->Release();
    return testing::AssertionSuccess();
}

std::vector<BYTE> MakePicture(const PixelLayout& l, int frameIndex) {
    std::vector<BYTE> frame(l.Bytes());
    for (int y = 0; y < l.height; ++y) {
        // Here y counts from the picture's bottom row, unlike the scan lines of MemoryRow. With
        // height 4, y = 0 lands in memory row 3 top-down and row 0 bottom-up.
        const int memoryRow = l.topDown ? l.height - 1 - y : y;
        BYTE* row = frame.data() + static_cast<size_t>(memoryRow) * l.stride;
        for (int x = 0; x < l.width; ++x) {
            BYTE* p = row + static_cast<size_t>(x) * l.pixelBytes;
            // Stays within 0x40 to 0x7F, so it never equals the 0xB0 beside it, and moves on by
            // one with each frame.
            p[0] = static_cast<BYTE>(0x40 + (x + frameIndex) % 64);
            p[1] = 0xB0;
            p[2] = static_cast<BYTE>(y * 7 + frameIndex * 13);
            if (l.pixelBytes == 4) p[3] = static_cast<BYTE>(x * 3 + y * 5 + 1);
        }
        for (int p = l.width * l.pixelBytes; p < l.stride; ++p) row[p] = static_cast<BYTE>(0xA5 ^ y);
    }
    return frame;
}

std::vector<BYTE> ColourBytes(const PixelLayout& l32, const std::vector<BYTE>& frame32, PixelLayout& l24) {
    l24 = MakePixelLayout(l32.width, l32.height, 3, l32.topDown);
    std::vector<BYTE> frame(l24.Bytes());
    for (int m = 0; m < l32.height; ++m) {
        const BYTE* from = frame32.data() + static_cast<size_t>(m) * l32.stride;
        BYTE* to = frame.data() + static_cast<size_t>(m) * l24.stride;
        for (int x = 0; x < l32.width; ++x) std::memcpy(to + 3 * x, from + 4 * x, 3);
        // The same bottom-up row number MakePicture uses, so the result for one of its 32-bit
        // pictures is byte for byte its 24-bit picture of that frame.
        const int picturerow = l32.topDown ? l32.height - 1 - m : m;
        for (int p = 3 * l32.width; p < l24.stride; ++p) to[p] = static_cast<BYTE>(0xA5 ^ picturerow);
    }
    return frame;
}

testing::AssertionResult FilterFrames(CreateFunction create, REFIID settingsIid, const PixelLayout& l,
                                      const std::vector<std::vector<BYTE>>& frames, bool configure, LONG mode,
                                      std::vector<std::vector<BYTE>>& out) {
    HRESULT hr = S_OK;
    CUnknown* object = create(nullptr, &hr);
    if (!object) return testing::AssertionFailure() << "no filter";
    kf::ComPtr<IBaseFilter> filter;
    object->NonDelegatingAddRef();
    object->NonDelegatingQueryInterface(IID_IBaseFilter, filter.PutVoid());
    object->NonDelegatingRelease();
    if (!filter) return testing::AssertionFailure() << "no IBaseFilter";
    if (configure) {
        // Both settings interfaces are IUnknown and the one SetFormat.
        kf::ComPtr<IFlipSettings> settings;
        if (FAILED(filter->QueryInterface(settingsIid, settings.PutVoid())))
            return testing::AssertionFailure() << "no settings interface";
        settings->SetFormat(l.width, l.height, mode);
    }
    // The callback holds frames by reference, which is sound because the graph runs to its end
    // before this function returns. Each frame must have at least imageBytes bytes.
    kftest::SourceConfig cfg = kftest::VideoSource(l.width, l.height, l.topDown, static_cast<int>(frames.size()),
                                                   [&frames](int index, BYTE* buffer,
                                                             const kftest::FrameLayout& layout) {
                                                       std::memcpy(buffer, frames[index].data(), layout.imageBytes);
                                                   });
    kf::ComPtr<kftest::CTestSource> source;
    kf::ComPtr<kftest::CTestSink> sink;
    if (kftest::CTestSource::Create(cfg, source) != S_OK || kftest::CTestSink::Create({}, sink) != S_OK)
        return testing::AssertionFailure() << "no test source or sink";
    kftest::TestGraph graph;
    if (graph.Build(source.Get(), {filter.Get()}, sink.Get()) != S_OK)
        return testing::AssertionFailure() << "the graph does not connect";
    testing::AssertionResult ran = graph.RunToCompletion();
    if (!ran) return ran;
    // Cleared only after a successful run; an earlier failure leaves out as it was.
    out.clear();
    for (const kftest::SampleRecord& s : sink->Samples()) out.push_back(s.bytes);
    graph.Release();
    // One output for each input is required, so callers can compare the two lists index by index.
    if (out.size() != frames.size()) return testing::AssertionFailure() << out.size() << " frames came out";
    return testing::AssertionSuccess();
}

}  // namespace mfttest
