// Receive on the real flip.ax for the flipper benchmark (see flip_module_items.h).
#include "flip_module_items.h"

#include <windows.h>
#include <strmif.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cpuid_mask.h"
#include "flip_mode.h"
#include "flip_settings.h"
#include "frame_flipper.h"
#include "frame_geometry.h"
#include "harness.h"

namespace kfbench {

namespace {

// The name of the module for a set: flip.ax itself, or a copy named after the set.
std::wstring ModuleName(const char* setName) {
    if (!setName) return L"flip.ax";
    std::wstring name = L"flip-";
    for (const char* c = setName; *c; ++c) name += static_cast<wchar_t>(*c);
    return name + L".ax";
}

// Copies flip.ax to `name` beside the program (nothing to do for flip.ax itself).
std::wstring CopiedModule(const std::wstring& name) {
    if (name != L"flip.ax") CopyFileW((ProgramFolder() + L"flip.ax").c_str(), (ProgramFolder() + name).c_str(), FALSE);
    return name;
}

}  // namespace

struct ModuleItems::State {
    State(int level, const char* setName)
        : level(level), setName(setName), fileName(CopiedModule(ModuleName(setName))) {}
    int level;
    const char* setName;
    std::wstring fileName;
    // Declared before the objects so that it is released after them: they all come from it.
    kfbench::FilterModule module{fileName.c_str()};
    kf::ComPtr<kftest::CTestSource> source;
    kf::ComPtr<kfbench::CNullSink> sink;
    kf::ComPtr<IBaseFilter> flip;
    kf::ComPtr<IFlipSettings> settings;
    kftest::TestGraph graph;
    kf::ComPtr<IMemInputPin> input;
    kf::ComPtr<IMediaSample> sample;
    BYTE* data = nullptr;
    long bytes = 0;
    HRESULT failure = S_OK;
    int width = 0, height = 0;

    // The sample and the pin are let go before the graph stops, while the objects they came from
    // still exist.
    ~State() {
        sample.Reset();
        input.Reset();
        graph.Stop();
    }
};

ModuleItems::ModuleItems(int level, const char* setName) : m_state(new State(level, setName)) {}
ModuleItems::~ModuleItems() {
    const std::wstring copy = m_state->setName ? ProgramFolder() + m_state->fileName : std::wstring();
    delete m_state;
    if (!copy.empty()) DeleteFileW(copy.c_str());
}

long ModuleItems::Add(Table& table, int width, int height, int reference) {
    State& s = *m_state;
    if (!s.module.Loaded()) return E_FAIL;
    s.width = width;
    s.height = height;
    KF_RETURN_IF_FAILED(
        kfbench::CreateConfigured<IFlipSettings>(s.module, CLSID_FlipFilter, width, height, FlipMirror, s.flip));
    KF_RETURN_IF_FAILED(s.flip.As(s.settings));
    kftest::SourceConfig config;
    config.width = width;
    config.height = height;
    config.frameCount = 0;  // the source only connects: the benchmark sends the frames
    config.allocator = kftest::SourceAllocatorMode::Downstream;
    KF_RETURN_IF_FAILED(kftest::CTestSource::Create(config, s.source));
    KF_RETURN_IF_FAILED(kfbench::CNullSink::Create(s.sink));
    KF_RETURN_IF_FAILED(s.graph.Build(s.source.Get(), {s.flip.Get()}, s.sink.Get()));
    KF_RETURN_IF_FAILED(s.graph.Pause());
    kf::ComPtr<IPin> pin;
    KF_RETURN_IF_FAILED(s.flip->FindPin(L"In", pin.Put()));
    KF_RETURN_IF_FAILED(pin.As(s.input));
    kf::ComPtr<IMemAllocator> allocator;
    KF_RETURN_IF_FAILED(s.input->GetAllocator(allocator.Put()));
    KF_RETURN_IF_FAILED(allocator->GetBuffer(s.sample.Put(), nullptr, nullptr, 0));
    KF_RETURN_IF_FAILED(s.sample->GetPointer(&s.data));
    s.bytes = static_cast<long>(kf::FrameBytes(kf::MakeGeometry(width, height)));
    if (s.sample->GetSize() < s.bytes) return VFW_E_BUFFER_OVERFLOW;
    KF_RETURN_IF_FAILED(s.sample->SetActualDataLength(s.bytes));
    if (s.setName) {
        // The module chooses its kernels at its first flip: that one runs under the mask.
        CpuidMask mask(s.level);
        if (!mask.Active()) return S_FALSE;
        KF_RETURN_IF_FAILED(s.input->Receive(s.sample.Get()));
        if (mask.Answered() == 0) return E_NOTIMPL;
    }
    for (long i = 0; i < s.bytes; ++i) s.data[i] = static_cast<BYTE>(i * 7 + i / 4099);

    const auto receive = [&s] {
        const HRESULT hr = s.input->Receive(s.sample.Get());
        if (hr != S_OK && s.failure == S_OK) s.failure = FAILED(hr) ? hr : E_FAIL;
    };
    const struct {
        LONG value;
        const char* name;
    } modes[] = {{FlipMirror, "mirror"},
                 {FlipVertical, "vertical"},
                 {FlipHalfTurn, "half-turn"},
                 {FlipFieldsVertical, "fields-vertical"},
                 {FlipFieldsHalfTurn, "fields-half-turn"}};
    const std::string prefix = s.setName ? std::string("Receive ") + s.setName + "/" : std::string("Receive/");
    for (const auto& mode : modes) {
        const LONG value = mode.value;
        table.Add(prefix + mode.name, receive, reference,
                  [&s, value] { s.settings->SetFormat(s.width, s.height, value); });
    }
    if (s.setName) return S_OK;
    table.Add("Receive/unchanged", receive, reference,
              [&s] { s.settings->SetFormat(s.width, s.height + 1, FlipMirror); });
    // The statically linked flipper on the sample's own buffer: Receive minus this is the
    // module's path around the flip, whatever the buffer's placement costs.
    const kf::FrameGeometry geometry = kf::MakeGeometry(width, height);
    table.Add(
        "sample buffer/FlipFrame mirror", [&s, geometry] { kf::FlipFrame(s.data, geometry, FlipMirror); }, reference);
    std::printf("KFINFO flip/%s/%dx%d/sample-offset %u\n", kfbench::Arch(), width, height,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(s.data) % 64));
    return S_OK;
}

long ModuleItems::Check() {
    State& s = *m_state;
    if (FAILED(s.failure)) return s.failure;
    // One more frame in each mode must come out as the plain kernels make it; the frame that
    // does not fit must not change.
    const kf::FrameGeometry geometry = kf::MakeGeometry(s.width, s.height);
    std::vector<BYTE> expected;
    for (LONG mode : {FlipMirror, FlipVertical, FlipHalfTurn, FlipFieldsVertical, FlipFieldsHalfTurn}) {
        s.settings->SetFormat(s.width, s.height, mode);
        expected.assign(s.data, s.data + s.bytes);
        kf::FlipFrameReference(expected.data(), geometry, mode);
        if (s.input->Receive(s.sample.Get()) != S_OK) return E_FAIL;
        if (std::memcmp(expected.data(), s.data, expected.size()) != 0) return E_UNEXPECTED;
    }
    s.settings->SetFormat(s.width, s.height + 1, FlipMirror);
    expected.assign(s.data, s.data + s.bytes);
    if (s.input->Receive(s.sample.Get()) != S_OK) return E_FAIL;
    if (std::memcmp(expected.data(), s.data, expected.size()) != 0) return E_UNEXPECTED;
    return S_OK;
}

int WithCom(const std::function<int()>& body) {
    // S_FALSE, for a thread already initialised, also passes the test below and needs its own
    // CoUninitialize.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(init)) return kfbench::Fail("CoInitializeEx", init);
    const int status = body();
    CoUninitialize();
    return status;
}

}  // namespace kfbench
