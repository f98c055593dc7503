// The frame flipper's speed, single-threaded, at 1920x1080 and 720x480 RGB24, built natively
// and for both Windows architectures (run under Wine), with one timing loop (flip_timing.h):
// - every mode through FlipFrame (the fastest kernels the processor runs, the code the module
//   links), against a memcpy of the same frame bytes in the same process;
// - every mode with each other kernel set the processor runs, and the plain reference kernels;
// - on Windows, IMemInputPin::Receive on the input pin of the real flip.ax in every mode
//   (flip_module_items.cpp), and with a frame that does not fit (the framework's share); and
//   the same module made to run each lower kernel set (a copy of it, its CPUID masked);
// - natively, FFmpeg's hflip through libavfilter on one thread, when it was found;
// - what bounds each mode: every mode and a memcpy on a band of 16 rows of the same width that
//   stays in the cache, and on frames taken in turn from a pool far larger than the cache; the
//   same for the mirror and the half turn with each other kernel set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flip_timing.h"
#include "frame_flipper.h"
#include "frame_flipper_kernels.h"

#ifdef _WIN32
#include <memory>

#include "flip_module_items.h"
#endif

#ifdef KF_HAVE_FFMPEG
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}
#endif

namespace {

using kfbench::Clobber;

struct Size {
    int32_t width, height;
};
constexpr Size kSizes[] = {{1920, 1080}, {720, 480}};

struct Mode {
    int32_t value;
    const char* name;
};
constexpr Mode kModes[] = {{FlipMirror, "mirror"},
                           {FlipVertical, "vertical"},
                           {FlipHalfTurn, "half-turn"},
                           {FlipFieldsVertical, "fields-vertical"},
                           {FlipFieldsHalfTurn, "fields-half-turn"}};
// The modes whose kernels reverse pixels (the others only move whole rows).
constexpr Mode kReversingModes[] = {{FlipMirror, "mirror"}, {FlipHalfTurn, "half-turn"}};

constexpr int32_t kCachedRows = 16;
constexpr size_t kPoolBytes = size_t{96} << 20;

const char* Arch() {
#ifdef _WIN32
    return sizeof(void*) == 8 ? "win64" : "win32";
#else
    return "native";
#endif
}

std::string SizeName(const Size& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

void FillPattern(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 7 + i / 4099);
}

// `count` frames of `bytes` each, back to back from a 64-byte boundary, as an allocator's
// buffers start (a C runtime's heap gives 8 or 16 bytes on Windows, and 64-byte loads and
// stores that cross cache lines make the vector kernels up to a third slower).
struct Frames {
    explicit Frames(size_t bytes, size_t count) : bytes(bytes), count(count), storage(bytes * count + 64) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(storage.data());
        first = storage.data() + ((64 - start % 64) % 64);
        FillPattern(first, bytes * count);
    }
    uint8_t* at(size_t i) { return first + bytes * (i % count); }
    size_t Count() const { return count; }
    size_t bytes, count;
    std::vector<uint8_t> storage;
    uint8_t* first;
};

#ifdef KF_HAVE_FFMPEG
// buffer -> hflip -> buffersink on one thread; a call sends one frame through.
class FfmpegHflip {
public:
    explicit FfmpegHflip(const Size& size) {
        m_graph = avfilter_graph_alloc();
        m_graph->nb_threads = 1;
        AVFilterContext* flip = nullptr;
        const std::string args = "video_size=" + SizeName(size) + ":pix_fmt=rgb24:time_base=1/25:pixel_aspect=1/1";
        m_ok = avfilter_graph_create_filter(&m_source, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr,
                                            m_graph) >= 0 &&
               avfilter_graph_create_filter(&flip, avfilter_get_by_name("hflip"), "hflip", nullptr, nullptr, m_graph) >=
                   0 &&
               avfilter_graph_create_filter(&m_sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                            m_graph) >= 0 &&
               avfilter_link(m_source, 0, flip, 0) >= 0 && avfilter_link(flip, 0, m_sink, 0) >= 0 &&
               avfilter_graph_config(m_graph, nullptr) >= 0;
        m_in = av_frame_alloc();
        m_out = av_frame_alloc();
        m_in->width = size.width;
        m_in->height = size.height;
        m_in->format = AV_PIX_FMT_RGB24;
        m_ok = m_ok && av_frame_get_buffer(m_in, 32) >= 0;
        if (m_ok) std::memset(m_in->data[0], 0x5A, static_cast<size_t>(m_in->linesize[0]) * size.height);
    }
    ~FfmpegHflip() {
        av_frame_free(&m_out);
        av_frame_free(&m_in);
        avfilter_graph_free(&m_graph);
    }
    FfmpegHflip(const FfmpegHflip&) = delete;
    FfmpegHflip& operator=(const FfmpegHflip&) = delete;

    bool Ok() const { return m_ok; }
    void Call() {
        if (!m_ok) return;
        m_in->pts = m_pts++;
        m_ok = av_buffersrc_add_frame_flags(m_source, m_in, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0 &&
               av_buffersink_get_frame(m_sink, m_out) >= 0;
        av_frame_unref(m_out);
    }

private:
    AVFilterGraph* m_graph = nullptr;
    AVFilterContext *m_source = nullptr, *m_sink = nullptr;
    AVFrame *m_in = nullptr, *m_out = nullptr;
    int64_t m_pts = 0;
    bool m_ok = false;
};
#endif

// Every kernel set below the best one in `modes`, each item named PREFIX + set + "/" + mode,
// on the frame `next` gives at each call, against the item `reference`.
template <size_t N, typename NextFrame>
void AddLowerSets(kfbench::Table& table, const std::string& prefix, const Mode (&modes)[N], const kf::FrameGeometry& g,
                  NextFrame next, int reference) {
    for (int set = kf::FlipKernelSetCount() - 2; set >= 0; --set) {
        const kf::FlipRowKernels& kernels = kf::FlipKernelSet(set);
        for (const Mode& mode : modes)
            table.Add(
                prefix + kernels.name + "/" + mode.name,
                [&kernels, g, mode, next] {
                    uint8_t* frame = next();
                    kf::FlipFrameWith(kernels, frame, g, mode.value);
                    Clobber(frame);
                },
                reference);
    }
}

int MeasureSize(const Size& size, int rounds) {
    const kf::FrameGeometry g = kf::MakeGeometry(size.width, size.height);
    const size_t bytes = static_cast<size_t>(kf::FrameBytes(g));
    Frames frame(bytes, 1), copy(bytes, 1);
    kfbench::Table table;

    // The frame over and over, as the module sees a player's buffers come back.
    const int memcpyItem = table.Add("memcpy", [&] {
        std::memcpy(copy.at(0), frame.at(0), bytes);
        Clobber(copy.at(0));
    });
    for (const Mode& mode : kModes)
        table.Add(
            std::string("FlipFrame/") + mode.name,
            [&frame, g, mode] {
                kf::FlipFrame(frame.at(0), g, mode.value);
                Clobber(frame.at(0));
            },
            memcpyItem);
    AddLowerSets(
        table, "", kModes, g, [&frame] { return frame.at(0); }, memcpyItem);
#ifdef _WIN32
    // The module as it chooses, then a copy of it for each lower set.
    std::vector<std::unique_ptr<kfbench::ModuleItems>> modules;
    modules.push_back(std::make_unique<kfbench::ModuleItems>());
    for (int set = kf::FlipKernelSetCount() - 2; set >= 0; --set)
        modules.push_back(std::make_unique<kfbench::ModuleItems>(set, kf::FlipKernelSet(set).name));
    for (size_t i = 0; i < modules.size(); ++i) {
        const long hr = modules[i]->Add(table, size.width, size.height, memcpyItem);
        if (hr == 1) {  // S_FALSE: no lower set can be chosen on this system
            std::printf("KFINFO flip/%s/lower-sets-receive unmeasured\n", Arch());
            std::fprintf(stderr, "flip_bench: CPUID cannot be trapped here: Receive with the lower sets left out\n");
            modules.resize(i);
            break;
        }
        if (hr != 0) {
            std::fprintf(stderr, "flip_bench: the module's Receive could not be measured (0x%08lX)\n",
                         static_cast<unsigned long>(hr));
            return 1;
        }
    }
#endif
#ifdef KF_HAVE_FFMPEG
    FfmpegHflip hflip(size);
    if (hflip.Ok())
        table.Add(
            "ffmpeg hflip", [&hflip] { hflip.Call(); }, memcpyItem);
#endif

    // A band of the same width that stays in the cache: what the instructions cost.
    const kf::FrameGeometry band = kf::MakeGeometry(size.width, kCachedRows);
    const size_t bandBytes = static_cast<size_t>(kf::FrameBytes(band));
    const int cachedMemcpy = table.Add("in cache/memcpy", [&] {
        std::memcpy(copy.at(0), frame.at(0), bandBytes);
        Clobber(copy.at(0));
    });
    for (const Mode& mode : kModes)
        table.Add(
            std::string("in cache/") + mode.name,
            [&frame, band, mode] {
                kf::FlipFrame(frame.at(0), band, mode.value);
                Clobber(frame.at(0));
            },
            cachedMemcpy);
    // The other sets' pixel-reversing kernels (the mirror, and the turned exchange of the half
    // turn), to show what bounds each of them where the processor runs a better set.
    AddLowerSets(
        table, "in cache/", kReversingModes, band, [&frame] { return frame.at(0); }, cachedMemcpy);

    // Frames in turn from a pool much larger than the cache: what memory costs. The memcpy
    // writes into the frame half the pool away, long out of the cache when it is read again.
    Frames pool(bytes, (kPoolBytes + bytes - 1) / bytes);
    size_t next = 0;
    const int poolMemcpy = table.Add("from memory/memcpy", [&] {
        std::memcpy(pool.at(next + pool.Count() / 2), pool.at(next), bytes);
        Clobber(pool.at(next++));
    });
    for (const Mode& mode : kModes)
        table.Add(
            std::string("from memory/") + mode.name,
            [&pool, &next, g, mode] {
                kf::FlipFrame(pool.at(next), g, mode.value);
                Clobber(pool.at(next++));
            },
            poolMemcpy);
    AddLowerSets(
        table, "from memory/", kReversingModes, g, [&pool, &next] { return pool.at(next++); }, poolMemcpy);

    table.Run(rounds, 5000);
#ifdef _WIN32
    for (auto& module : modules)
        if (const long hr = module->Check()) {
            std::fprintf(stderr, "flip_bench: a Receive through flip.ax failed or flipped wrongly (0x%08lX)\n",
                         static_cast<unsigned long>(hr));
            return 1;
        }
#endif
    table.Report(std::string("flip/") + Arch() + "/" + SizeName(size) + "/");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    std::printf("flip_bench %s: kernel sets", Arch());
    for (int set = 0; set < kf::FlipKernelSetCount(); ++set) std::printf(" %s", kf::FlipKernelSet(set).name);
    std::printf("; FlipFrame uses %s; %d rounds, medians\n", kf::FlipKernelSet(kf::FlipKernelSetCount() - 1).name,
                rounds);
    std::printf("KFINFO flip/%s/kernels %s\n", Arch(), kf::FlipKernelSet(kf::FlipKernelSetCount() - 1).name);
#ifdef _WIN32
    return kfbench::WithCom([rounds] {
#endif
        for (const Size& size : kSizes)
            if (const int status = MeasureSize(size, rounds)) return status;
        return 0;
#ifdef _WIN32
    });
#endif
}
