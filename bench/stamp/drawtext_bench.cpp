// The stamp's peer natively: FFmpeg's drawtext filter (libavfilter, one thread) drawing white
// text on a black box at the bottom of an RGB24 frame, in place (the frame goes round
// buffer -> drawtext -> buffersink and comes back in the same memory), at the stamp's
// character height for each size: the stamp's changing 18-character footage line, the same
// line fixed, and a short changing frame number. Beside it the portable stamp steps (the band
// copies, the text formatting) and a memcpy of the frame. Prints Google Benchmark's results,
// then "KFBENCH <key> <median microseconds>" lines for scripts/bench.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "band_layout.h"
#include "frame_geometry.h"
#include "stamp_text.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace {

struct Size {
    int32_t width, height;
};
constexpr Size kSizes[] = {{1920, 1080}, {720, 480}, {1920, 2160}};

// Debian's fonts-dejavu-core; the stamp asks GDI for "Verdana", which Wine substitutes.
const char* FontFile() {
    const char* env = std::getenv("KF_DRAWTEXT_FONT");
    return env && *env ? env : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

struct Text {
    const char* name;
    const char* drawtext;  // drawtext's text, with its %{...} expansions
};
// n counts from 0 and the stamp's count from 1: the footage line shows count n + 1.
constexpr Text kTexts[] = {
    {"changing footage line", "Feet %{eif:trunc((n+1)/72):d:3} Frames %{eif:mod(n+1,72):d:2}"},
    {"fixed line", "Feet 000 Frames 01"},
    {"changing frame number", "%{frame_num}"},
};

std::string SizeName(const Size& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

std::vector<uint8_t> Pattern(size_t bytes) {
    std::vector<uint8_t> frame(bytes);
    for (size_t i = 0; i < bytes; ++i) frame[i] = static_cast<uint8_t>(i * 7 + i / 4099);
    return frame;
}

void Memcpy(benchmark::State& state, Size size) {
    const kf::FrameGeometry g = kf::MakeGeometry(size.width, size.height);
    const std::vector<uint8_t> from = Pattern(static_cast<size_t>(kf::FrameBytes(g)));
    std::vector<uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
}

void BandCopies(benchmark::State& state, Size size) {
    const kf::FrameGeometry g = kf::MakeGeometry(size.width, size.height);
    const kf::BandLayout layout = kf::MakeBandLayout(g);
    std::vector<uint8_t> frame = Pattern(static_cast<size_t>(kf::FrameBytes(g)));
    std::vector<uint8_t> band(static_cast<size_t>(layout.bytes));
    for (auto _ : state) {
        kf::CopyBandIn(layout, false, frame.data(), band.data());
        benchmark::ClobberMemory();
        kf::CopyBandOut(layout, false, band.data(), frame.data());
        benchmark::ClobberMemory();
    }
}

void Format(benchmark::State& state) {
    char text[kf::kStampTextBytes];
    uint32_t count = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kf::FormatStamp(++count, StampFeet72, text));
        benchmark::ClobberMemory();
    }
}

// buffer -> drawtext -> buffersink on one thread, the frame's own memory handed round.
class DrawtextGraph {
public:
    DrawtextGraph(Size size, const Text& text) {
        graph_ = avfilter_graph_alloc();
        frame_ = av_frame_alloc();
        if (!graph_ || !frame_) return;
        graph_->nb_threads = 1;
        const std::string args = "video_size=" + SizeName(size) + ":pix_fmt=rgb24:time_base=1/25:pixel_aspect=1/1";
        const std::string fontSize = std::to_string(kf::BandHeight(size.height));
        draw_ = avfilter_graph_alloc_filter(graph_, avfilter_get_by_name("drawtext"), "drawtext");
        const bool ok = avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args.c_str(),
                                                     nullptr, graph_) >= 0 &&
                        avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                                     nullptr, graph_) >= 0 &&
                        draw_ && av_opt_set(draw_, "fontfile", FontFile(), AV_OPT_SEARCH_CHILDREN) >= 0 &&
                        av_opt_set(draw_, "text", text.drawtext, AV_OPT_SEARCH_CHILDREN) >= 0 &&
                        av_opt_set(draw_, "fontsize", fontSize.c_str(), AV_OPT_SEARCH_CHILDREN) >= 0 &&
                        av_opt_set(draw_, "fontcolor", "white", AV_OPT_SEARCH_CHILDREN) >= 0 &&
                        av_opt_set(draw_, "box", "1", AV_OPT_SEARCH_CHILDREN) >= 0 &&
                        av_opt_set(draw_, "boxcolor", "black", AV_OPT_SEARCH_CHILDREN) >= 0 &&
                        av_opt_set(draw_, "x", "(w-text_w)/2", AV_OPT_SEARCH_CHILDREN) >= 0 &&
                        av_opt_set(draw_, "y", "h-text_h-1", AV_OPT_SEARCH_CHILDREN) >= 0 &&
                        avfilter_init_str(draw_, nullptr) >= 0 && avfilter_link(source_, 0, draw_, 0) >= 0 &&
                        avfilter_link(draw_, 0, sink_, 0) >= 0 && avfilter_graph_config(graph_, nullptr) >= 0;
        if (!ok) return;
        frame_->format = AV_PIX_FMT_RGB24;
        frame_->width = size.width;
        frame_->height = size.height;
        if (av_frame_get_buffer(frame_, 0) < 0) return;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < frame_->linesize[0]; ++x)
                frame_->data[0][static_cast<size_t>(y) * frame_->linesize[0] + x] = static_cast<uint8_t>(x * 7 + y);
        memory_ = frame_->data[0];
        ready_ = true;
    }
    ~DrawtextGraph() {
        av_frame_free(&frame_);
        avfilter_graph_free(&graph_);
    }
    DrawtextGraph(const DrawtextGraph&) = delete;
    DrawtextGraph& operator=(const DrawtextGraph&) = delete;

    bool Ready() const { return ready_; }
    // One frame round; false when it failed or did not come back in its own memory.
    bool Round() {
        frame_->pts = pts_++;
        if (av_buffersrc_add_frame_flags(source_, frame_, 0) < 0) return false;
        if (av_buffersink_get_frame(sink_, frame_) < 0) return false;
        return frame_->data[0] == memory_;
    }

private:
    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* draw_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    AVFrame* frame_ = nullptr;
    uint8_t* memory_ = nullptr;
    int64_t pts_ = 0;
    bool ready_ = false;
};

void Drawtext(benchmark::State& state, Size size, const Text& text) {
    DrawtextGraph graph(size, text);
    if (!graph.Ready()) {
        state.SkipWithError("drawtext graph could not be set up");
        return;
    }
    for (auto _ : state) {
        if (!graph.Round()) {
            state.SkipWithError("drawtext did not draw in place");
            break;
        }
    }
}

// Keeps the median of every repeated benchmark for the result lines.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.aggregate_name == "median" && !run.error_occurred)
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;  // microseconds
};

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    std::vector<std::string> order;
    auto add = [&](const std::string& name, auto&& fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMicrosecond);
        order.push_back(name);
    };
    add("native/FormatStamp", [](benchmark::State& s) { Format(s); });
    for (const Size& size : kSizes) {
        const std::string at = "native/" + SizeName(size) + "/";
        add(at + "memcpy frame", [size](benchmark::State& s) { Memcpy(s, size); });
        add(at + "band copy in+out", [size](benchmark::State& s) { BandCopies(s, size); });
        for (const Text& text : kTexts)
            add(at + "ffmpeg drawtext " + text.name, [size, &text](benchmark::State& s) { Drawtext(s, size, text); });
    }
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=9", aggregates = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions.data(), aggregates.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    int missing = 0;
    for (const std::string& name : order) {
        const auto it = reporter.medians.find(name);
        if (it == reporter.medians.end()) {
            ++missing;
            continue;
        }
        std::printf("KFBENCH %s %.3f\n", name.c_str(), it->second);
    }
    benchmark::Shutdown();
    return missing ? 1 : 0;
}
