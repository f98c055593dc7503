// Frames a second of a whole graph at 1920x1080 under Wine: the test source pushing RGB24
// frames as fast as it can into a null sink, with and without the real stamp filter
// (korvane.ax) and flip filter (flip.ax) between them, so the time the filters add to each
// frame shows. The source either hands its buffers on as they are (only delivery is left to
// measure) or first copies a prepared picture into each, as a producer writes its frames.
// Each figure is the median of several passes of a fresh graph. Prints
// "KFBENCH <key> <value>" lines for scripts/bench.sh.
#include <windows.h>
#include <strmif.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "flip_settings.h"
#include "harness.h"
#include "stamp_settings.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int kFrames = 300;
constexpr int kPasses = 7;
constexpr DWORD kPassTimeoutMs = 120000;

struct Chain {
    const char* name;
    bool stamp;
    bool flip;
};
struct Producer {
    const char* name;
    bool copiesPicture;
};
constexpr Producer kProducers[] = {{"buffers as they are", false}, {"copying a picture", true}};

constexpr Chain kChains[] = {{"source -> sink", false, false},
                             {"source -> korvane -> sink", true, false},
                             {"source -> flip -> sink", false, true},
                             {"source -> korvane -> flip -> sink", true, true}};

// One pass of kFrames frames through a new graph; the time from Run to the sink's end of
// stream in microseconds.
HRESULT Pass(const kfbench::FilterModule& korvane, const kfbench::FilterModule& flipModule, const Chain& chain,
             const kftest::FrameFiller& filler, double& elapsed) {
    std::vector<kf::ComPtr<IBaseFilter>> middle;
    kf::ComPtr<IBaseFilter> filter;
    if (chain.stamp) {
        KF_RETURN_IF_FAILED(kfbench::CreateConfigured<IStampSettings>(korvane, CLSID_StampFilter, kWidth, kHeight,
                                                                      StampFeet72, filter));
        middle.push_back(filter);
    }
    if (chain.flip) {
        KF_RETURN_IF_FAILED(kfbench::CreateConfigured<IFlipSettings>(flipModule, CLSID_FlipFilter, kWidth, kHeight,
                                                                     FlipMirror, filter));
        middle.push_back(filter);
    }
    kftest::SourceConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.frameCount = kFrames;
    config.bufferCount = 2;
    config.filler = filler;
    kf::ComPtr<kftest::CTestSource> source;
    KF_RETURN_IF_FAILED(kftest::CTestSource::Create(config, source));
    kf::ComPtr<kfbench::CNullSink> sink;
    KF_RETURN_IF_FAILED(kfbench::CNullSink::Create(sink));

    std::vector<IBaseFilter*> filters;
    for (const auto& f : middle) filters.push_back(f.Get());
    kftest::TestGraph graph;
    KF_RETURN_IF_FAILED(graph.Build(source.Get(), filters, sink.Get()));
    KF_RETURN_IF_FAILED(graph.Pause());
    const double start = kfbench::NowMicroseconds();
    KF_RETURN_IF_FAILED(graph.Run());
    if (!sink->WaitForEndOfStream(kPassTimeoutMs)) return E_ABORT;
    elapsed = kfbench::NowMicroseconds() - start;
    if (sink->SamplesReceived() != kFrames) return E_UNEXPECTED;
    return graph.Stop();
}

int Measure() {
    const kfbench::FilterModule korvane(L"korvane.ax");
    const kfbench::FilterModule flip(L"flip.ax");
    if (!korvane.Loaded() || !flip.Loaded()) return kfbench::Fail("loading korvane.ax and flip.ax", E_FAIL);
    const kftest::FrameLayout layout = kftest::MakeLayout(kWidth, kHeight, false);
    const std::vector<BYTE> picture = kftest::DefaultFrame(0, layout);
    for (const Producer& producer : kProducers) {
        // Without a copy the frames keep whatever the filters left in the buffers.
        kftest::FrameFiller filler = [&picture, &producer](int, BYTE* buffer, const kftest::FrameLayout&) {
            if (producer.copiesPicture) std::memcpy(buffer, picture.data(), picture.size());
        };
        for (const Chain& chain : kChains) {
            std::vector<double> passes;
            for (int p = 0; p < kPasses; ++p) {
                double elapsed = 0;
                const HRESULT hr = Pass(korvane, flip, chain, filler, elapsed);
                if (FAILED(hr)) return kfbench::Fail(chain.name, hr);
                passes.push_back(elapsed);
            }
            const double perFrame = kfbench::Median(passes) / kFrames;
            const std::string key = std::string("graph/") + kfbench::Arch() + "/1920x1080/" + producer.name + "/" +
                                    chain.name;
            kfbench::Report(key + " fps", 1e6 / perFrame, "frames/s");
            kfbench::Report(key + " per frame", perFrame, "us");
        }
    }
    return 0;
}

}  // namespace

int main() { return kfbench::RunWithCom(Measure); }
