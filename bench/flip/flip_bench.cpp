// The frame flipper's speed, single-threaded, at 1920x1080 and 720x480 RGB24: every mode with
// the fastest kernels, the mirror and the half turn with the plain reference kernels, a memcpy
// of the same frame bytes, and FFmpeg's hflip filter (one thread) through libavfilter. Prints
// Google Benchmark's results and then a table of medians with each time's ratio to the memcpy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frame_flipper.h"
#include "frame_flipper_kernels.h"

#ifdef KF_HAVE_FFMPEG
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}
#endif

namespace {

struct Size {
    int32_t width, height;
};
constexpr Size kSizes[] = {{1920, 1080}, {720, 480}};

struct Mode {
    int32_t value;
    const char* name;
};
constexpr Mode kModes[] = {{FlipMirror, "mirror"}, {FlipVertical, "vertical"}, {FlipHalfTurn, "half-turn"},
                           {FlipFieldsVertical, "fields-vertical"}, {FlipFieldsHalfTurn, "fields-half-turn"}};

std::vector<uint8_t> Frame(const kf::FrameGeometry& g) {
    std::vector<uint8_t> frame(static_cast<size_t>(g.stride) * g.height);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + i / 4099);
    return frame;
}

std::string SizeName(const Size& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

void Memcpy(benchmark::State& state, Size size) {
    const kf::FrameGeometry g = kf::MakeGeometry(size.width, size.height);
    const std::vector<uint8_t> from = Frame(g);
    std::vector<uint8_t> to(from.size());
    const size_t bytes = static_cast<size_t>(kf::FrameBytes(g));
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void Flip(benchmark::State& state, Size size, int32_t mode, const kf::FlipRowKernels* kernels) {
    const kf::FrameGeometry g = kf::MakeGeometry(size.width, size.height);
    std::vector<uint8_t> frame = Frame(g);
    for (auto _ : state) {
        kf::FlipFrameWith(*kernels, frame.data(), g, mode);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kf::FrameBytes(g));
}

#ifdef KF_HAVE_FFMPEG
// buffer -> hflip -> buffersink on one thread; every iteration sends one frame through.
void FfmpegHflip(benchmark::State& state, Size size) {
    AVFilterGraph* graph = avfilter_graph_alloc();
    graph->nb_threads = 1;
    AVFilterContext *source = nullptr, *flip = nullptr, *sink = nullptr;
    const std::string args = "video_size=" + SizeName(size) + ":pix_fmt=rgb24:time_base=1/25:pixel_aspect=1/1";
    bool ok = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph) >= 0 &&
              avfilter_graph_create_filter(&flip, avfilter_get_by_name("hflip"), "hflip", nullptr, nullptr, graph) >= 0 &&
              avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) >= 0 &&
              avfilter_link(source, 0, flip, 0) >= 0 && avfilter_link(flip, 0, sink, 0) >= 0 &&
              avfilter_graph_config(graph, nullptr) >= 0;
    AVFrame* in = av_frame_alloc();
    AVFrame* out = av_frame_alloc();
    in->width = size.width;
    in->height = size.height;
    in->format = AV_PIX_FMT_RGB24;
    ok = ok && av_frame_get_buffer(in, 32) >= 0;
    if (ok) std::memset(in->data[0], 0x5A, static_cast<size_t>(in->linesize[0]) * size.height);
    int64_t pts = 0;
    for (auto _ : state) {
        if (!ok) break;
        in->pts = pts++;
        ok = av_buffersrc_add_frame_flags(source, in, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0 &&
             av_buffersink_get_frame(sink, out) >= 0;
        av_frame_unref(out);
    }
    if (!ok) state.SkipWithError("libavfilter graph failed");
    av_frame_free(&out);
    av_frame_free(&in);
    avfilter_graph_free(&graph);
}
#endif

// Keeps the median of every repeated benchmark for the table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;  // microseconds
};

}  // namespace

int main(int argc, char** argv) {
    const kf::FlipRowKernels& fastest = kf::FlipKernelSet(kf::FlipKernelSetCount() - 1);
    std::vector<std::string> order;
    auto add = [&](const std::string& name, auto&& fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMicrosecond);
        order.push_back(name);
    };
    for (const Size& size : kSizes) {
        const std::string at = "/" + SizeName(size);
        add("memcpy" + at, [size](benchmark::State& s) { Memcpy(s, size); });
        for (const Mode& mode : kModes)
            add(std::string("FlipFrame ") + fastest.name + at + "/" + mode.name,
                [size, mode, &fastest](benchmark::State& s) { Flip(s, size, mode.value, &fastest); });
        for (const Mode& mode : {kModes[0], kModes[2]})
            add(std::string("FlipFrame plain") + at + "/" + mode.name,
                [size, mode](benchmark::State& s) { Flip(s, size, mode.value, &kf::kPlainFlipKernels); });
#ifdef KF_HAVE_FFMPEG
        add("ffmpeg hflip" + at, [size](benchmark::State& s) { FfmpegHflip(s, size); });
#endif
    }
    // Repetitions give a median for the table, unless the command line asks otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=9", aggregates = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions.data(), aggregates.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Each median, its ratio to memcpy of the same bytes, and how many times faster than
    // FFmpeg's hflip at the same size it is.
    std::printf("\n%-46s %12s %10s %12s\n", "median, single thread", "us", "x memcpy", "hflip / this");
    auto ratio = [](double numerator, double denominator) {
        char text[32] = "-";
        if (numerator > 0 && denominator > 0) std::snprintf(text, sizeof text, "%.2f", numerator / denominator);
        return std::string(text);
    };
    for (const Size& size : kSizes) {
        const std::string at = "/" + SizeName(size);
        const auto median = [&](const std::string& name) {
            const auto found = reporter.medians.find(name);
            return found == reporter.medians.end() ? 0.0 : found->second;
        };
        const double memcpyTime = median("memcpy" + at), hflipTime = median("ffmpeg hflip" + at);
        for (const std::string& name : order) {
            if (name.find(at) == std::string::npos) continue;
            const auto it = reporter.medians.find(name);
            if (it == reporter.medians.end()) continue;
            std::printf("%-46s %12.1f %10s %12s\n", name.c_str(), it->second, ratio(it->second, memcpyTime).c_str(),
                        ratio(hflipTime, it->second).c_str());
        }
    }
    benchmark::Shutdown();
    return 0;
}
