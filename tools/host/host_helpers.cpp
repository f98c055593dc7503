// What the host run's steps share: times and text, paths, codec names, the GStreamer hint,
// warnings and the graph's free outputs.
#include "host_helpers.h"

#include <cstdio>
#include <cwctype>

#include "console.h"
#include "frame_format.h"

namespace host {
namespace run {
namespace {

// Under Wine, the folder of GStreamer's plugins for this program's architecture (Wine's
// splitters and decoders run on them) and that architecture's package suffix; empty when this
// is not Wine or not a system laid out as expected (then no guess is made).
struct PluginFolder {
    // Both parts are ready for plain joining: dir ends in a backslash so a file name follows
    // directly, and arch begins with a colon, giving for example gstreamer1.0-libav:amd64.
    std::wstring dir, arch;
};

PluginFolder GStreamerPlugins() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports wine_get_version and Windows' own does not, which tells the two apart.
    // Z: is the drive Wine maps to the Unix root by default.
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version") || !IsFolder(L"Z:\\usr\\lib")) return {};
#ifdef _WIN64
    // The program's own build picks the folder, not the system: a 32-bit build on a 64-bit system
    // needs the i386 plugins. This folder is not checked here, so if it is absent its plugins
    // count as missing.
    return {L"Z:\\usr\\lib\\x86_64-linux-gnu\\gstreamer-1.0\\", L":amd64"};
#else
    return {L"Z:\\usr\\lib\\i386-linux-gnu\\gstreamer-1.0\\", L":i386"};
#endif
}

// Which of GStreamer's plugin packages this program's architecture lacks, under Wine.
std::wstring MissingGStreamerPackages() {
    const PluginFolder plugins = GStreamerPlugins();
    // Empty here means unknown rather than complete; callers get the same empty text for both.
    if (plugins.dir.empty()) return L"";
    struct Package {
        const wchar_t* file;
        const wchar_t* name;
    };
    // One library file stands for its whole package: if the file is there, the package is taken as
    // installed.
    static const Package kPackages[] = {
        {L"libgstplayback.so", L"gstreamer1.0-plugins-base"},
        {L"libgstavi.so", L"gstreamer1.0-plugins-good"},
        {L"libgstlibav.so", L"gstreamer1.0-libav"},
    };
    std::wstring missing;
    // With the last two files absent in a 64-bit build this gives "gstreamer1.0-plugins-good:amd64
    // gstreamer1.0-libav:amd64".
    for (const Package& p : kPackages)
        if (!Exists(plugins.dir + p.file))
            missing += (missing.empty() ? L"" : L" ") + std::wstring(p.name) + plugins.arch;
    return missing;
}

}  // namespace

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // Converting before the division keeps the fraction: 25,000,000 ticks at 10,000,000 per second
    // give 2.5. The result is negative if to is the earlier time.
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// All three values are passed whatever the format uses, and surplus ones are ignored. The format
// may hold at most three conversions, all for doubles, and the text must fit in 127 characters
// plus the terminator.
std::wstring Format(const wchar_t* format, double a, double b, double c) {
    wchar_t text[128];
    swprintf(text, 128, format, a, b, c);
    return text;
}

std::wstring FullPath(const std::wstring& path) {
    // With no buffer the call returns the size needed including the terminator; with a large
    // enough one it returns the length without it. For C:\a.avi, n is 9 and m is 8.
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (!n) return path;
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    // Cuts off the terminator. If m is not below n, the path outgrew the buffer between the calls
    // (the current directory can change), and as with a failure (m is 0) the path is returned as
    // given.
    full.resize(m < n ? m : 0);
    return full.empty() ? path : full;
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The failure value has every bit set, the directory bit too, so it must be ruled out first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// True for folders as well as files.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring SnapshotPath(const std::wstring& output, LONG frameNumber) {
    std::wstring stem = output;
    // Case is ignored: clip.AVI at frame 12 gives clip-frame12.png, while clip.mkv gives
    // clip.mkv-frame12.png. A name that is just .avi is kept, so the stem is never cut to nothing.
    if (stem.size() > 4 && _wcsicmp(stem.c_str() + stem.size() - 4, L".avi") == 0) stem.resize(stem.size() - 4);
    return stem + L"-frame" + std::to_wstring(frameNumber) + L".png";
}

std::wstring CountText(LONGLONG n, const wchar_t* thing) {
    return std::to_wstring(n) + L" " + thing + (n == 1 ? L"" : L"s");
}

std::wstring RateText(const AviRate& rate) {
    // The fraction is not reduced: 30000 over 1001 gives "30000/1001", 25 over 1 gives "25", and
    // 50 over 2 stays "50/2".
    return std::to_wstring(rate.rate) + (rate.scale != 1 ? L"/" + std::to_wstring(rate.scale) : L"");
}

std::wstring SnapshotPathFor(const HostOptions& options, LONG frameNumber) {
    if (options.snapshotName.empty()) return SnapshotPath(options.output, frameNumber);
    // A name the options supply is used whole; unlike the output path, it keeps an .avi ending.
    return options.snapshotName + L"-frame" + std::to_wstring(frameNumber) + L".png";
}

std::wstring ChainText(const std::vector<FilterStep>& chain) {
    if (chain.empty()) return L"no filter";
    std::wstring text;
    for (const FilterStep& step : chain) {
        if (!text.empty()) text += L" -> ";
        // The same mode number means different things for different filters, so the step's kind
        // chooses the lookup. A null name becomes "?" below, since a null pointer can't be joined
        // to a string.
        const wchar_t* mode = step.kind == FilterKind::Stamp ? StampModeName(step.mode) : FlipModeName(step.mode);
        text += std::wstring(FilterName(step.kind)) + L" (" + (mode ? mode : L"?") + L")";
    }
    return text;
}

// A codec's name for messages, from a media subtype's FOURCC.
std::wstring CodecName(const AM_MEDIA_TYPE& mt) {
    const std::wstring fourcc = DescribeVideoType(mt);
    std::wstring upper;
    // The table below is in capitals, so new entries must be too. A code not found there is
    // returned in its original spelling.
    for (wchar_t c : fourcc) upper += static_cast<wchar_t>(towupper(c));
    struct Known {
        const wchar_t* fourcc;
        const wchar_t* name;
    };
    static const Known kKnown[] = {
        {L"H264", L"H.264"},         {L"AVC1", L"H.264"},         {L"X264", L"H.264"}, {L"HEVC", L"H.265"},
        {L"H265", L"H.265"},         {L"HVC1", L"H.265"},         {L"HEV1", L"H.265"}, {L"MJPG", L"Motion JPEG"},
        {L"VP80", L"VP8"},           {L"VP90", L"VP9"},           {L"AV01", L"AV1"},   {L"MP4V", L"MPEG-4 part 2"},
        {L"XVID", L"MPEG-4 part 2"}, {L"FMP4", L"MPEG-4 part 2"},
    };
    for (const Known& k : kKnown)
        if (upper == k.fourcc) return k.name;
    return fourcc;
}


std::wstring MissingDemuxerPackage(Container container) {
    // GStreamer's demuxers for MPEG transport and program streams are among its "bad" plugins.
    const wchar_t* file = container == Container::MpegTs   ? L"libgstmpegtsdemux.so"
                          : container == Container::MpegPs ? L"libgstmpegpsdemux.so"
                                                           : nullptr;
    const PluginFolder plugins = GStreamerPlugins();
    // The file test must come first, because joining a null file to the folder would be invalid.
    // Other containers, an unknown plugin folder and a plugin already present all give empty text.
    if (!file || plugins.dir.empty() || Exists(plugins.dir + file)) return L"";
    return L"gstreamer1.0-plugins-bad" + plugins.arch;
}

std::wstring MissingDecoderPackage(const TrackInfo& track) {
    // GStreamer's AV1 decoders (aom, dav1d) are among its "bad" plugins; its libav plugin
    // decodes none.
    const PluginFolder plugins = GStreamerPlugins();
    // Either decoder is enough. The name compared must match the spelling in TrackCodecName's
    // table, or the hint never appears.
    if (TrackCodecName(track) != L"AV1" || plugins.dir.empty() || Exists(plugins.dir + L"libgstaom.so") ||
        Exists(plugins.dir + L"libgstdav1d.so"))
        return L"";
    return L"gstreamer1.0-plugins-bad" + plugins.arch;
}

std::wstring TrackCodecName(const TrackInfo& track) {
    struct Known {
        const char* id;
        const wchar_t* name;
    };
    static const Known kKnown[] = {
        {"avc1", L"H.264"},
        {"avc3", L"H.264"},
        {"V_MPEG4/ISO/AVC", L"H.264"},
        {"hvc1", L"H.265"},
        {"hev1", L"H.265"},
        {"V_MPEGH/ISO/HEVC", L"H.265"},
        {"av01", L"AV1"},
        {"V_AV1", L"AV1"},
        {"vp09", L"VP9"},
        {"V_VP9", L"VP9"},
        {"vp08", L"VP8"},
        {"V_VP8", L"VP8"},
        {"mp4v", L"MPEG-4 part 2"},
        {"V_MPEG4/ISO/ASP", L"MPEG-4 part 2"},
        {"V_MPEG2", L"MPEG-2"},
        {"V_MPEG1", L"MPEG-1"},
        {"mjpa", L"Motion JPEG"},
        {"V_MJPEG", L"Motion JPEG"},
    };
    // The match is exact, case included, unlike CodecName's.
    for (const Known& k : kKnown)
        if (track.codec == k.id) return k.name;
    std::wstring name;
    // An unknown identifier comes from the media file, so anything outside printable ASCII becomes
    // "?" before it reaches a message.
    for (char c : track.codec) name += (c >= 0x20 && c < 0x7F) ? static_cast<wchar_t>(c) : L'?';
    return name.empty() ? L"this" : name;
}

std::wstring GStreamerHint() {
    const std::wstring missing = MissingGStreamerPackages();
    if (missing.empty()) return L"";
    // The leading space lets callers append the hint straight to a message, and the empty text
    // above leaves that message unchanged.
    return L" (under Wine the system's splitters and decoders run on GStreamer's plugins, and these are "
           L"missing for this program's architecture: " +
           missing + L")";
}

void Warn(const HostOptions& options, const std::wstring& text) {
    if (!options.quiet) WriteLine(Stream::Err, L"kfhost: " + text);
}

// The first unconnected output pin of any filter in the graph whose first type has this
// major type, with that type.
kf::ComPtr<IPin> FreeOutput(IGraphBuilder* graph, const GUID& major, CMediaType* type) {
    kf::ComPtr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.Put()))) return {};
    for (;;) {
        kf::ComPtr<IBaseFilter> filter;
        // The end of the list and an enumeration error both end the search with an empty pointer.
        if (filters->Next(1, filter.Put(), nullptr) != S_OK) return {};
        kf::ComPtr<IPin> pin = FindPinWhere(filter.Get(), PINDIR_OUTPUT, [&](IPin* p) {
            kf::ComPtr<IPin> peer;
            // ConnectedTo succeeds only on a connected pin, so success here means the pin is
            // taken.
            if (SUCCEEDED(p->ConnectedTo(peer.Put()))) return false;
            kf::ComPtr<IEnumMediaTypes> types;
            kf::UniqueMediaType first;
            if (FAILED(p->EnumMediaTypes(types.Put())) || types->Next(1, first.Put(), nullptr) != S_OK || !first ||
                first.Get()->majortype != major)
                return false;
            // Copied because first frees its own type when the lambda returns. The caller may pass
            // null, and its type is left alone unless a pin matches.
            if (type) type->Set(*first.Get());
            return true;
        });
        if (pin) return pin;
    }
}

}  // namespace run
}  // namespace host
