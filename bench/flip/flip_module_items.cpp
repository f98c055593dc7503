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
#include "flip_mode.h"
#include "flip_settings.h"
#include "frame_flipper.h"
#include "frame_geometry.h"
#include "harness.h"

namespace kfbench {

// Times Receive on the filter's input pin by sending one sample through a paused graph again and
// again, then confirms that the frames were really flipped. Add builds the graph, takes the sample
// and registers callbacks that refer to this State, so the ModuleItems object must outlive every
// run of the table. The callbacks return nothing, so the first bad result waits in failure until
// Check reads it. Check needs an Add that succeeded, because it uses the settings, the pin and the
// sample without testing them.
struct ModuleItems::State {
    // Declared first so that it is released last: every object below comes from it.
    kfbench::FilterModule module{L"flip.ax"};
    kf::ComPtr<kftest::CTestSource> source;
    kf::ComPtr<kfbench::CNullSink> sink;
    kf::ComPtr<IBaseFilter> flip;
    kf::ComPtr<IFlipSettings> settings;
    kftest::TestGraph graph;
    kf::ComPtr<IMemInputPin> input;
    kf::ComPtr<IMediaSample> sample;
    // Points into the sample's buffer, so it is valid only while sample is held.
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

ModuleItems::ModuleItems() : m_state(new State) {}
ModuleItems::~ModuleItems() { delete m_state; }

long ModuleItems::Add(Table& table, int width, int height, int reference) {
    State& s = *m_state;
    if (!s.module.Loaded()) return E_FAIL;
    s.width = width;
    s.height = height;
    KF_RETURN_IF_FAILED(kfbench::CreateConfigured<IFlipSettings>(s.module, CLSID_FlipFilter, width, height,
                                                                 FlipMirror, s.flip));
    KF_RETURN_IF_FAILED(s.flip.As(s.settings));
    kftest::SourceConfig config;
    config.width = width;
    config.height = height;
    config.frameCount = 0;  // the source only connects: the benchmark sends the frames
    config.allocator = kftest::SourceAllocatorMode::Downstream;
    KF_RETURN_IF_FAILED(kftest::CTestSource::Create(config, s.source));
    KF_RETURN_IF_FAILED(kfbench::CNullSink::Create(s.sink));
    KF_RETURN_IF_FAILED(s.graph.Build(s.source.Get(), {s.flip.Get()}, s.sink.Get()));
    // Pausing commits the allocator, and GetBuffer below fails on one that is not committed.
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
    // The i / 4099 term keeps the pattern from repeating every 256 bytes, so that rows differ and
    // moving them shows. Byte 4099 gets 28693 + 1 = 28694, stored as 22.
    for (long i = 0; i < s.bytes; ++i) s.data[i] = static_cast<BYTE>(i * 7 + i / 4099);

    // S_FALSE is a success code but counts as a failure here, and is stored as E_FAIL so that the
    // FAILED test in Check sees it. Later failures do not replace the first.
    const auto receive = [&s] {
        const HRESULT hr = s.input->Receive(s.sample.Get());
        if (hr != S_OK && s.failure == S_OK) s.failure = FAILED(hr) ? hr : E_FAIL;
    };
    const struct {
        LONG value;
        const char* name;
    } modes[] = {{FlipMirror, "mirror"}, {FlipVertical, "vertical"}, {FlipHalfTurn, "half-turn"},
                 {FlipFieldsVertical, "fields-vertical"}, {FlipFieldsHalfTurn, "fields-half-turn"}};
    for (const auto& mode : modes) {
        // Copied because the callback runs after this loop and its array are gone.
        const LONG value = mode.value;
        // All the Receive items share one filter and take turns in every round, so each sets its
        // own mode again before its batch, outside the timed part.
        table.Add(std::string("Receive/") + mode.name, receive, reference,
                  [&s, value] { s.settings->SetFormat(s.width, s.height, value); });
    }
    table.Add("Receive/unchanged", receive, reference,
              [&s] { s.settings->SetFormat(s.width, s.height + 1, FlipMirror); });
    // The statically linked flipper on the sample's own buffer: Receive minus this is the
    // module's path around the flip, whatever the buffer's placement costs.
    const kf::FrameGeometry geometry = kf::MakeGeometry(width, height);
    table.Add("sample buffer/FlipFrame mirror", [&s, geometry] { kf::FlipFrame(s.data, geometry, FlipMirror); }, reference);
    // An offset of 0 means the buffer starts on a 64-byte boundary.
    std::printf("KFINFO flip/%s/%dx%d/sample-offset %u\n", kfbench::Arch(), width, height,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(s.data) % 64));
    return S_OK;
}

long ModuleItems::Check() {
    State& s = *m_state;
    if (FAILED(s.failure)) return s.failure;
    // One more frame in each mode must change it; the frame that does not fit must not.
    std::vector<BYTE> before(s.data, s.data + s.bytes);
    for (LONG mode : {FlipMirror, FlipVertical, FlipHalfTurn, FlipFieldsVertical, FlipFieldsHalfTurn}) {
        s.settings->SetFormat(s.width, s.height, mode);
        // Taken again for each mode, because the flip before it has already changed the buffer in
        // place.
        before.assign(s.data, s.data + s.bytes);
        if (s.input->Receive(s.sample.Get()) != S_OK) return E_FAIL;
        if (std::memcmp(before.data(), s.data, before.size()) == 0) return E_UNEXPECTED;
    }
    s.settings->SetFormat(s.width, s.height + 1, FlipMirror);
    before.assign(s.data, s.data + s.bytes);
    if (s.input->Receive(s.sample.Get()) != S_OK) return E_FAIL;
    if (std::memcmp(before.data(), s.data, before.size()) != 0) return E_UNEXPECTED;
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
