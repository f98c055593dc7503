// The benchmark programs' shared pieces: module loading, the null sink, timing and reporting.
#include "bench_support.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include <vfwmsgs.h>
#include "input_pin.h"

namespace kfbench {

namespace {

const CLSID CLSID_KfNullSink = {0x6c0d3f52, 0x2b8e, 0x4a61, {0x93, 0x1e, 0x5d, 0x7a, 0x0c, 0x44, 0xb2, 0x19}};

}  // namespace

// The folder of the running program, with a trailing backslash.
std::wstring ProgramFolder() {
    // If the call fails, length is 0, the path is empty and so is the result. For C:\bench\a.exe
    // the last separator is at index 8, and the first 9 characters, C:\bench\, are kept.
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    const size_t slash = folder.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
}

FilterModule::FilterModule(const wchar_t* fileName) : m_module(LoadLibraryW((ProgramFolder() + fileName).c_str())) {}

FilterModule::~FilterModule() {
    if (m_module) FreeLibrary(m_module);
}

HRESULT FilterModule::CreateFilter(REFCLSID clsid, kf::ComPtr<IBaseFilter>& out) const {
    out.Reset();
    if (!m_module) return E_FAIL;
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
    if (!get) return E_NOTIMPL;
    kf::ComPtr<IClassFactory> factory;
    KF_RETURN_IF_FAILED(get(clsid, IID_IClassFactory, factory.PutVoid()));
    return factory->CreateInstance(nullptr, IID_IBaseFilter, out.PutVoid());
}

class CNullSinkPin : public CBaseInputPin {
public:
    explicit CNullSinkPin(CNullSink* filter)
        : CBaseInputPin(filter, &filter->m_filterLock, L"Input", L"In"), m_sink(filter) {}

    // It looks at no byte, so any type will do.
    HRESULT CheckMediaType(const CMediaType* pmt) override { return pmt ? S_OK : E_POINTER; }

    // The base class judges the sample first, and only those it answers with S_OK are counted.
    STDMETHODIMP Receive(IMediaSample* pSample) override {
        const HRESULT hr = CBaseInputPin::Receive(pSample);
        if (hr == S_OK) ++m_sink->m_received;
        return hr;
    }

    // The event is set only for an active pin that is not flushing, so a stream end that arrives
    // at another time cannot wake a waiting benchmark.
    STDMETHODIMP EndOfStream() override {
        if (IsFlushing()) return S_FALSE;
        if (!m_bActive.load()) return VFW_E_WRONG_STATE;
        SetEvent(m_sink->m_endOfStream);
        return S_OK;
    }

private:
    // A plain pointer, because the filter owns this pin and a counted reference back would keep
    // both alive for ever.
    CNullSink* const m_sink;
};

CNullSink::CNullSink()
    : CBaseFilter(nullptr, &m_filterLock, CLSID_KfNullSink),
      m_endOfStream(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

// The pin goes first, because its EndOfStream uses the event that is closed next.
CNullSink::~CNullSink() {
    m_pin.reset();
    if (m_endOfStream) CloseHandle(m_endOfStream);
}

// Works in two steps because the pin needs a finished filter to point to. On an early return the
// local pointer destroys the half-built sink, and out stays empty.
HRESULT CNullSink::Create(kf::ComPtr<CNullSink>& out) {
    out.Reset();
    kf::ComPtr<CNullSink> sink(new (std::nothrow) CNullSink());
    if (!sink) return E_OUTOFMEMORY;
    if (!sink->m_endOfStream) return HRESULT_FROM_WIN32(GetLastError());
    sink->m_pin.reset(new (std::nothrow) CNullSinkPin(sink.Get()));
    if (!sink->m_pin) return E_OUTOFMEMORY;
    out = std::move(sink);
    return S_OK;
}

CBasePin* CNullSink::GetPin(int n) { return n == 0 ? m_pin.get() : nullptr; }

// The event resets itself, so a successful wait uses up the signal. An end of stream that came
// before the call still counts.
bool CNullSink::WaitForEndOfStream(DWORD timeoutMs) const {
    return WaitForSingleObject(m_endOfStream, timeoutMs) == WAIT_OBJECT_0;
}

double NowMicroseconds() {
    // Worked out once, on the first call. A counter at 10 MHz gives 10 ticks a microsecond, so
    // 50,000 ticks are 5,000 microseconds.
    static const double ticksPerMicrosecond = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart) / 1e6;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / ticksPerMicrosecond;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    if (values.size() % 2) return values[middle];
    // For an even count the lower middle value is the largest of those that nth_element left in
    // front. With {4, 1, 3, 2} the upper is 3, the largest before it is 2, and the median is 2.5.
    const double upper = values[middle];
    return (upper + *std::max_element(values.begin(), values.begin() + middle)) / 2;
}

void Report(const std::string& key, double value, const char* unit) {
    std::printf("%-58s %12.2f %s\n", key.c_str(), value, unit);
    std::printf("KFBENCH %s %.3f\n", key.c_str(), value);
    std::fflush(stdout);
}

const char* Arch() { return sizeof(void*) == 8 ? "win64" : "win32"; }

int RunWithCom(int (*body)()) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(init)) return Fail("CoInitializeEx", init);
    const int status = body();
    CoUninitialize();
    return status;
}

int Fail(const char* what, HRESULT hr) {
    // Written to stderr, which keeps it out of the result lines on stdout.
    std::fprintf(stderr, "benchmark: %s failed (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    return 1;
}

void FillPattern(BYTE* data, size_t bytes) {
    // Bytes 0 and 256 both hold 0, but byte 4352 holds 1, because i / 4099 shifts the pattern as
    // it goes on.
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<BYTE>(i * 7 + i / 4099);
}

HRESULT ReceiveRig::Build(IBaseFilter* filter, int32_t width, int32_t height, long bytes) {
    kftest::SourceConfig config;
    config.width = width;
    config.height = height;
    config.frameCount = 0;  // the source only connects: the benchmark sends the frames
    config.allocator = kftest::SourceAllocatorMode::Downstream;
    KF_RETURN_IF_FAILED(kftest::CTestSource::Create(config, m_source));
    KF_RETURN_IF_FAILED(CNullSink::Create(m_sink));
    KF_RETURN_IF_FAILED(m_graph.Build(m_source.Get(), {filter}, m_sink.Get()));
    // Must come before GetBuffer, which needs the allocator that pausing commits.
    KF_RETURN_IF_FAILED(m_graph.Pause());
    kf::ComPtr<IPin> pin;
    KF_RETURN_IF_FAILED(filter->FindPin(L"In", pin.Put()));
    KF_RETURN_IF_FAILED(pin.As(m_input));
    kf::ComPtr<IMemAllocator> allocator;
    KF_RETURN_IF_FAILED(m_input->GetAllocator(allocator.Put()));
    KF_RETURN_IF_FAILED(allocator->GetBuffer(m_sample.Put(), nullptr, nullptr, 0));
    KF_RETURN_IF_FAILED(m_sample->GetPointer(&m_data));
    // Checked before the fill, which would otherwise write past the end of a smaller buffer.
    if (m_sample->GetSize() < bytes) return VFW_E_BUFFER_OVERFLOW;
    KF_RETURN_IF_FAILED(m_sample->SetActualDataLength(bytes));
    m_bytes = bytes;
    FillPattern(m_data, static_cast<size_t>(bytes));
    return S_OK;
}

// The warm-up batch counts for failures too: 15 batches of 100 make 1,600 Receive calls, and the
// first that is not S_OK decides the result. perFrame is set even then, so test the result before
// using it.
HRESULT ReceiveRig::Measure(int batches, int perBatch, double& perFrame) {
    HRESULT result = S_OK;
    perFrame = MedianPerCall(batches, perBatch, [&] {
        const HRESULT hr = m_input->Receive(m_sample.Get());
        if (hr != S_OK && result == S_OK) result = FAILED(hr) ? hr : E_FAIL;
    });
    return result;
}

HRESULT ReceiveRig::Stop() {
    // The sample returns to its allocator before the graph stops, and m_data is cleared because it
    // pointed into that sample. Measure needs the sample, so it cannot be called after this.
    m_sample.Reset();
    m_data = nullptr;
    return m_graph.Stop();
}

}  // namespace kfbench
