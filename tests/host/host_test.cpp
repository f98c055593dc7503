// Tests of the command-line host: its command line, the built-in clip, and kfhost.exe run as a
// user runs it, on good input (frames read back with AVIFile and WIC) and on every kind of
// bad input (message, exit status, nothing left behind, the input untouched).
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <vfw.h>

#include <cstring>
#include <cwchar>
#include <memory>

#include "com_ptr.h"
#include "flip_settings.h"
#include "handles.h"
#include "frame_geometry.h"
#include "host_options.h"
#include "avi_probe.h"
#include "avi_writer.h"
#include "stream_source.h"
#include "host_support.h"
#include "stamp_mode.h"
#include "test_pattern.h"

using namespace kftest;

namespace {

// Declared first in a test, so it is destroyed last: COM pointers and writers declared after it
// are gone before CoUninitialize runs.
struct ComScope {
    ComScope() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ComScope() { CoUninitialize(); }
};

// Draws the frame a test expects to find. The 0xAA fill makes a byte that the drawing leaves out
// visible, in the padding above all. The index counts from 0, while the host's snapshot numbers
// and file names count from 1.
std::vector<BYTE> PatternFrame(LONG width, LONG height, int index) {
    const int stride = kf::ComputeStride(width);
    std::vector<BYTE> frame(static_cast<size_t>(stride) * height, 0xAA);
    host::DrawTestPattern(frame.data(), width, height, stride, index);
    return frame;
}

// Widens character by character, which is right for the plain ASCII texts the tables here hold.
std::wstring Wide(const char* text) { return std::wstring(text, text + strlen(text)); }

// ---- the command line ----

// The parser's result as a flag, the options and the failure's text.
bool ParseInto(int argc, const wchar_t* const* argv, host::HostOptions* options, std::wstring* error) {
    // Success sets *options and leaves *error alone; failure does the opposite. A test that uses
    // one error string for several calls has to clear it if old text could mislead.
    const host::Expected<host::HostOptions> parsed = host::ParseArguments(argc, argv);
    if (!parsed.Ok()) {
        *error = parsed.Error().text;
        return false;
    }
    *options = *parsed;
    return true;
}

// The arguments stand without the program's name, which the test puts in front.
struct ParseCase {
    std::vector<const wchar_t*> args;
    const char* expect;  // "" for success, else a piece of the error
};

// One options object serves all the parses. A success replaces it whole, so nothing of an earlier
// command line can be left in a later check.
TEST(HostOptions, ParsesGoodCommandLines) {
    // Mixes the two ways of giving a value, joined with "=" and as the next argument, with a short
    // flag and the input at the end.
    const wchar_t* argv[] = {L"kfhost",       L"--filters", L"flip,stamp",  L"--flip-mode=fields-halfturn",
                             L"--stamp-mode", L"clock24",   L"--snapshots", L"last,3",
                             L"-q",           L"in.avi"};
    host::HostOptions o;
    std::wstring error;
    ASSERT_TRUE(ParseInto(10, argv, &o, &error)) << std::string(error.begin(), error.end());
    // The chain keeps the order in which --filters names the filters; the default chain further
    // down has the stamp first and the flip second.
    ASSERT_EQ(o.chain.size(), 2u);
    EXPECT_EQ(o.chain[0].kind, host::FilterKind::Flip);
    EXPECT_EQ(o.chain[0].mode, FlipFieldsHalfTurn);
    EXPECT_EQ(o.chain[1].kind, host::FilterKind::Stamp);
    EXPECT_EQ(o.chain[1].mode, StampClock24);
    ASSERT_EQ(o.snapshots.size(), 2u);
    EXPECT_EQ(o.snapshots[0].kind, host::SnapshotPick::Last);
    EXPECT_EQ(o.snapshots[1].number, 3);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.input, L"in.avi");
    // With no -o, the output's name is made from the input's.
    EXPECT_EQ(o.output, L"in-processed.avi");

    // The defaults: both filters in their own default modes, three snapshots, the clip.
    const wchar_t* bare[] = {L"kfhost", L"--clip"};
    ASSERT_TRUE(ParseInto(2, bare, &o, &error));
    ASSERT_EQ(o.chain.size(), 2u);
    EXPECT_EQ(o.chain[0].kind, host::FilterKind::Stamp);
    EXPECT_EQ(o.chain[0].mode, StampFeet72);
    EXPECT_EQ(o.chain[1].mode, FlipMirror);
    EXPECT_EQ(o.snapshots.size(), 3u);
    EXPECT_EQ(o.output, L"clip-processed.avi");
    // The folder is dropped, so the output goes to the current folder, and just the last extension
    // is cut: take.2.avi keeps its ".2".
    EXPECT_EQ(host::DefaultOutputFor(L"C:\\videos\\take.2.avi"), L"take.2-processed.avi");
    EXPECT_FALSE(o.overwrite);
    EXPECT_TRUE(o.keepAudio);

    // "--" ends the options: a file named like an option is an input.
    const wchar_t* dashed[] = {L"kfhost", L"-y", L"--start", L"1:02.5", L"--duration=3", L"--", L"-odd.mp4"};
    ASSERT_TRUE(ParseInto(7, dashed, &o, &error)) << std::string(error.begin(), error.end());
    EXPECT_EQ(o.input, L"-odd.mp4");
    EXPECT_TRUE(o.overwrite);
    // Times are in units of 100 ns. 1:02.5 is 62.5 seconds, so 62.5 * 10,000,000 = 625,000,000;
    // the duration of 3 seconds is 30,000,000.
    EXPECT_EQ(o.start, 625000000);
    EXPECT_EQ(o.duration, 30000000);
    EXPECT_EQ(o.output, L"-odd-processed.avi");
    // -n after -y keeps refusing.
    const wchar_t* refusing[] = {L"kfhost", L"-y", L"-n", L"in.avi"};
    ASSERT_TRUE(ParseInto(4, refusing, &o, &error));
    EXPECT_FALSE(o.overwrite);
    // An output name that does not say AVI is written, with a warning.
    const wchar_t* named[] = {L"kfhost", L"in.mp4", L"-o", L"result.bin"};
    ASSERT_TRUE(ParseInto(4, named, &o, &error));
    EXPECT_NE(o.warning.find(L"will be an AVI file"), std::wstring::npos);

    // -o -: the standard output, no warning, and snapshots only with a name to give them.
    const wchar_t* stream[] = {L"kfhost", L"in.mp4", L"-o", L"-"};
    ASSERT_TRUE(ParseInto(4, stream, &o, &error));
    EXPECT_TRUE(host::IsStream(o));
    EXPECT_TRUE(o.warning.empty());
    EXPECT_TRUE(o.snapshots.empty());
    const wchar_t* named_snapshots[] = {L"kfhost",          L"in.mp4", L"-o",          L"-",
                                        L"--snapshot-name", L"out",    L"--snapshots", L"2"};
    // With a snapshot name given, the same output to a stream accepts snapshots again.
    ASSERT_TRUE(ParseInto(8, named_snapshots, &o, &error));
    EXPECT_EQ(o.snapshotName, L"out");
    ASSERT_EQ(o.snapshots.size(), 1u);
    EXPECT_EQ(o.snapshots[0].number, 2);
    const wchar_t* no_snapshots[] = {L"kfhost", L"in.mp4", L"-o", L"-", L"--snapshots", L"none"};
    ASSERT_TRUE(ParseInto(6, no_snapshots, &o, &error));
    EXPECT_TRUE(o.snapshots.empty());
    EXPECT_FALSE(o.keepTiming);
    const wchar_t* timed[] = {L"kfhost", L"in.mp4", L"--keep-timing", L"-o", L"-"};
    ASSERT_TRUE(ParseInto(5, timed, &o, &error));
    EXPECT_TRUE(o.keepTiming);
    const wchar_t* often[] = {L"kfhost", L"in.mp4", L"--progress-every", L"0.5"};
    ASSERT_TRUE(ParseInto(4, often, &o, &error));
    // Half a second in 100 ns units.
    EXPECT_EQ(o.progressEvery, 5000000);
}

// The plan a script reads: NUL-ended key=value records, any name passing whole, the options
// sorted by the stage that takes them, the encoder's settings checked for the output's kind.
std::vector<std::pair<std::wstring, std::wstring>> PlanOf(std::vector<const wchar_t*> args, std::wstring* error) {
    // Puts the program's name and --plan before the case's own arguments. If the parser refuses
    // them, the result is empty and *error says why.
    args.insert(args.begin(), {L"kfhost", L"--plan"});
    host::HostOptions o;
    std::vector<std::pair<std::wstring, std::wstring>> records;
    if (!ParseInto(static_cast<int>(args.size()), args.data(), &o, error)) return records;
    const std::wstring text = host::PlanText(o);
    // Each pass takes the text up to the next NUL as one record and goes on behind it.
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find(L'\0', at);
        // Without this stop, end + 1 would wrap from npos to 0 and the loop would start over from
        // the first record for good.
        if (end == std::wstring::npos) {
            ADD_FAILURE() << "a record without its NUL";
            break;
        }
        const std::wstring record = text.substr(at, end - at);
        // Splits at the first "=", so a value may contain more of them, as the input name in
        // put="x".mkv does. A record without one becomes a key with an empty value.
        const size_t eq = record.find(L'=');
        records.emplace_back(record.substr(0, eq), eq == std::wstring::npos ? L"" : record.substr(eq + 1));
        at = end + 1;
    }
    return records;
}

// Gives the first value of a key. A missing key reads as "(none)", which keeps it apart from a key
// present with an empty value, such as snapshot_stem when no snapshots are wanted.
std::wstring Record(const std::vector<std::pair<std::wstring, std::wstring>>& records, const wchar_t* key) {
    for (const auto& r : records)
        if (r.first == key) return r.second;
    return L"(none)";
}

// Gives the values of a repeated key in their order; filter_arg and decode_arg carry one argument
// a record.
std::vector<std::wstring> Records(const std::vector<std::pair<std::wstring, std::wstring>>& records,
                                  const wchar_t* key) {
    std::vector<std::wstring> values;
    for (const auto& r : records)
        if (r.first == key) values.push_back(r.second);
    return values;
}

// Asks for the plan of one long command line with its options in mixed order, then of a few short
// ones, and last checks what is refused.
TEST(HostOptions, PlanSaysWhatTheCommandLineAsks) {
    std::wstring error;
    // The input stands between options and has a space, quotes and an equals sign in its name, so
    // it shows that names pass through the records unchanged.
    const auto plan = PlanOf({L"--progress-every", L"2", L"in put=\"x\".mkv", L"--filters", L"flip", L"--start=1.5",
                              L"--audio-stream", L"2", L"-o", L"out.mp4", L"--crf", L"20", L"-y"},
                             &error);
    ASSERT_TRUE(error.empty()) << std::string(error.begin(), error.end());
    EXPECT_EQ(Record(plan, L"mode"), L"new");
    EXPECT_EQ(Record(plan, L"input"), L"in put=\"x\".mkv");
    EXPECT_EQ(Record(plan, L"output"), L"out.mp4");
    EXPECT_EQ(Record(plan, L"kind"), L"mp4");
    EXPECT_EQ(Record(plan, L"overwrite"), L"1");
    // Seven decimals hold a time exactly, as its unit is 100 ns.
    EXPECT_EQ(Record(plan, L"start"), L"1.5000000");
    EXPECT_EQ(Record(plan, L"video_stream"), L"0");
    EXPECT_EQ(Record(plan, L"audio_stream"), L"2");
    EXPECT_EQ(Record(plan, L"crf"), L"20");
    // An mp4 output keeps its extension in the stem, while a.avi further down gives just "a".
    EXPECT_EQ(Record(plan, L"snapshot_stem"), L"out.mp4");
    EXPECT_EQ(Record(plan, L"output_given"), L"1");
    // The filter graph's options for kfhost.exe, the reading's for whoever reads the input.
    const std::vector<std::wstring> filter{L"--progress-every", L"2", L"--filters", L"flip", L"--overwrite"};
    EXPECT_EQ(Records(plan, L"filter_arg"), filter);
    const std::vector<std::wstring> decode{L"--start", L"1.5"};
    EXPECT_EQ(Records(plan, L"decode_arg"), decode);

    // The extension is compared without regard to case: a.AVI still gives the kind avi. Without
    // snapshots the stem is there but empty.
    const auto avi = PlanOf({L"in.mkv", L"--system-decoders", L"-o", L"a.AVI", L"--snapshots", L"none"}, &error);
    EXPECT_EQ(Record(avi, L"mode"), L"system");
    EXPECT_EQ(Record(avi, L"kind"), L"avi");
    EXPECT_EQ(Record(avi, L"snapshot_stem"), L"");
    EXPECT_EQ(Record(PlanOf({L"in.mkv", L"-o", L"a.avi"}, &error), L"snapshot_stem"), L"a");
    EXPECT_EQ(Record(PlanOf({L"in.mkv"}, &error), L"output"), L"in-processed.avi");
    EXPECT_EQ(Record(PlanOf({L"--clip", L"-o", L"-"}, &error), L"kind"), L"stream");

    // Refused as kfhost.exe refuses them, with the encoder's ranges.
    const struct {
        // The two --crf cases lie one past the top of their ranges, 64 where webm ends at 63 and
        // 52 where mp4 ends at 51, so a range taken from the wrong kind would show.
        std::vector<const wchar_t*> args;
        const char* expect;
    } refused[] = {
        {{L"in.mp4", L"-o", L"out.webm", L"--crf", L"64"}, "--crf: \"64\" is not a number from 0 to 63"},
        {{L"in.mp4", L"-o", L"out.mp4", L"--crf", L"52"}, "--crf: \"52\" is not a number from 0 to 51"},
        {{L"in.mp4", L"-o", L"out.mp4", L"--preset", L"quick"}, "--preset: unknown preset \"quick\""},
        {{L"in.mp4", L"-o", L"out.avi", L"--crf", L"20"}, "--crf and --preset are for outputs named"},
        {{L"in.mp4", L"--audio-stream", L"0"}, "is not a stream number"},
        {{L"-i", L"-", L"--system-decoders"}, "--system-decoders reads a file"},
        {{L"-o", L"out.mp4"}, "no input file given"},
    };
    for (const auto& c : refused) {
        // Cleared for each case, since an accepted command line leaves the string as it is and the
        // last case's message could then pass for this one's.
        error.clear();
        PlanOf(c.args, &error);
        EXPECT_NE(std::string(error.begin(), error.end()).find(c.expect), std::string::npos)
            << c.expect << ": " << std::string(error.begin(), error.end());
    }
    // Without --plan kfhost.exe itself writes AVI files only.
    host::HostOptions o;
    // The same kind of output name is accepted under --plan, as the first plan above shows,
    // because there another program does the encoding.
    const wchar_t* encoded[] = {L"kfhost", L"in.mp4", L"-o", L"out.mp4"};
    EXPECT_FALSE(ParseInto(4, encoded, &o, &error));
    EXPECT_NE(error.find(L"kfhost writes AVI files only"), std::wstring::npos);
}

TEST(HostOptions, ReadsTimes) {
    // The expected times are in 100 ns units: 1:02:03.25 is 3600 + 120 + 3.25 = 3723.25 seconds,
    // so 37,232,500,000, and 0.0000001 is the smallest step, 1. Seconds alone may pass 59, so 90
    // is good, but after a colon they may not, so 1:60 is refused.
    const struct {
        const wchar_t* text;
        REFERENCE_TIME time;  // -1: refused
    } cases[] = {
        {L"0", 0},
        {L"12", 120000000},
        {L"1.5", 15000000},
        {L"0.0000001", 1},
        {L"1:00", 600000000},
        {L"1:02:03.25", 37232500000},
        {L"90", 900000000},
        {L"", -1},
        {L"1:60", -1},
        {L"1.", -1},
        {L"-1", -1},
        {L"1:2:3:4", -1},
        {L"a", -1},
        {L":5", -1},
        {L"1e3", -1},
    };
    for (const auto& c : cases) {
        // The time is compared just for accepted texts; for a refused one the return value is what
        // counts.
        REFERENCE_TIME t = -1;
        const bool ok = host::ParseTime(c.text, &t);
        EXPECT_EQ(ok, c.time >= 0) << std::string(c.text, c.text + wcslen(c.text));
        if (ok) {
            EXPECT_EQ(t, c.time) << std::string(c.text, c.text + wcslen(c.text));
        }
    }
}

TEST(HostOptions, RefusesBadCommandLinesWithAReason) {
    // Each text is a piece of the full message, so wording around it may change. Some cases are
    // there for one detail: in dir.avi\result.MKV the folder's ".avi" must not pass for the file's
    // extension, and after a first "--" a second one is itself an input name.
    const ParseCase cases[] = {
        {{L"--filters", L"stamp,blur"}, "unknown filter \"blur\""},
        {{L"--filters", L"flip,flip"}, "named twice"},
        {{L"--flip-mode", L"sideways"}, "unknown mode \"sideways\""},
        {{L"--stamp-mode"}, "needs a value"},
        {{L"--filters", L"flip", L"--stamp-mode", L"frames"}, "leaves the stamp filter out"},
        {{L"--snapshots", L"0"}, "not first, middle, last or a frame number"},
        {{L"--snapshots", L"first,,last"}, "not first, middle, last"},
        {{L"--frames", L"-3"}, "not a number of frames"},
        {{L"--frames", L"12", L"in.avi"}, "cannot be used with an input file"},
        {{L"a.avi", L"b.avi"}, "more than one input"},
        {{L"--quiet=yes"}, "takes no value"},
        {{L"--bogus"}, "unknown option --bogus"},
        {{L"-o", L""}, "needs a file name"},
        {{L"-q"}, "no input file given (--clip runs the built-in test clip)"},
        {{L"--clip", L"in.avi"}, "--clip and an input file in.avi are both given"},
        {{L"in.mp4", L"-o", L"result.mp4"},
         "kfhost writes AVI files only; name the output .avi, or let FFmpeg encode it: "
         "kfhost ... -o - | ffmpeg -i - result.mp4"},
        {{L"in.mp4", L"-o", L"-", L"--snapshots", L"first"}, "--snapshots with -o - needs --snapshot-name NAME"},
        {{L"in.mp4", L"--snapshot-name", L"-"}, "--snapshot-name needs a file name"},
        {{L"in.mp4", L"-o", L"dir.avi\\result.MKV"}, "kfhost writes AVI files only"},
        {{L"in.mp4", L"--start", L"soon"}, "--start: \"soon\" is not a time"},
        {{L"in.mp4", L"--duration", L"0"}, "--duration: \"0\" is not a time"},
        {{L"in.mp4", L"--progress-every", L"0"}, "--progress-every: \"0\" is not a time"},
        {{L"--", L"a.avi", L"--", L"b.avi"}, "more than one input"},
        {{L"in.mp4", L"--keep-timing", L"-o", L"out.avi"},
         "--keep-timing is for -o - (an AVI file has a frame at every tick"},
        {{L"in.mp4", L"--keep-timing"}, "--keep-timing is for -o -"},
    };
    for (const ParseCase& c : cases) {
        // Rebuilt for each case with the program's name in front, because the parser expects it at
        // index 0.
        std::vector<const wchar_t*> argv{L"kfhost"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        host::HostOptions o;
        std::wstring error;
        EXPECT_FALSE(ParseInto(static_cast<int>(argv.size()), argv.data(), &o, &error)) << c.expect;
        // The message is searched for, not compared whole, and printed in full when the piece is
        // missing.
        EXPECT_NE(error.find(Wide(c.expect)), std::wstring::npos)
            << "expected \"" << c.expect << "\" in: " << std::string(error.begin(), error.end());
    }
}

// ---- the built-in clip's picture ----

TEST(TestPattern, MovesFromFrameToFrameAndKeepsThePaddingClear) {
    const LONG width = 33, height = 24;  // a padded row: 99 bytes of pixels, stride 100
    const std::vector<BYTE> a = PatternFrame(width, height, 0), b = PatternFrame(width, height, 1);
    // Neighbouring frames must differ, or a dropped or repeated frame would go unseen in the tests
    // that compare the host's output with this pattern.
    EXPECT_NE(a, b);
    // Drawing the same index again has to give the same bytes, since those tests draw their
    // expected frames afresh.
    EXPECT_EQ(a, PatternFrame(width, height, 0));
    for (LONG y = 0; y < height; ++y) EXPECT_EQ(a[y * 100 + 99], 0) << "padding of row " << y;
    // Bottom-up: the last row in memory is the top of the picture, inside the colour bars
    // (the first bar is grey-white, 191), the first row is the dark end of the grey ramp.
    EXPECT_EQ(a[0], 0);
    // The index is 23 * 100 + 3 * 32 = 2396, the last pixel of the last row in memory. Its bytes
    // are in the order blue, green, red, so 191 is the blue part and the 0 two bytes on is the
    // red.
    EXPECT_EQ(a[(height - 1) * 100 + 3 * (width - 1)], 191);  // the blue bar at the top right
    EXPECT_EQ(a[(height - 1) * 100 + 3 * (width - 1) + 2], 0);
}

// ---- the AVI writer ----

// A writer's step as an HRESULT, its failure's text in *error.
HRESULT HrOf(const host::Status& status, std::wstring* error) {
    // *error changes on failure alone, so a message printed with a later check may stem from an
    // earlier step.
    if (status.Ok()) return S_OK;
    *error = status.Error().text;
    return status.Error().hr;
}

// The smallest useful picture: one byte of padding a row and 3 * 16 = 48 bytes a frame. The frame
// time of 400000 is 40 ms, or 25 frames a second; the rate in the file comes from the AviRate
// given to Open, which some tests set differently.
host::FrameFormat SmallFormat(bool topDown) {
    host::FrameFormat f;
    f.width = 5;  // 15 bytes of pixels, stride 16
    f.height = 3;
    f.stride = 16;
    f.topDown = topDown;
    f.frameTime = 400000;
    return f;
}

// Rows leave bottom-up whatever order they came in, with the padding cleared.
TEST(AviWriter, StoresFramesBottomUpWithClearPadding) {
    ComScope com;
    ScratchFolder folder;
    std::vector<BYTE> frame(48);
    // The values run from 1 to 48, so the input has no zero byte. A zero found in the stored
    // padding must have been put there by the writer.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<BYTE>(i + 1);  // padding too
    for (bool topDown : {false, true}) {
        const std::wstring path = folder.File(topDown ? L"top-down.avi" : L"bottom-up.avi");
        host::AviWriter avi(path);
        std::wstring error;
        // The writer's calls come in this order: Open, then the frames, then Finish. The false
        // given to Finish means that an existing file may not be replaced.
        ASSERT_EQ(HrOf(avi.Open(SmallFormat(topDown), host::AviRate{25, 1}, nullptr), &error), S_OK);
        ASSERT_EQ(HrOf(avi.WriteFrame(frame.data()), &error), S_OK);
        ASSERT_EQ(HrOf(avi.Finish(false), &error), S_OK);
        Video video;
        ASSERT_TRUE(ReadAvi(path, &video));
        ASSERT_EQ(video.frames.size(), 1u);
        ASSERT_EQ(video.frames[0].size(), 48u);
        EXPECT_EQ(video.height, 3);
        for (int row = 0; row < 3; ++row) {
            // Row 0 of the file is the bottom of the picture. For top-down input that is source
            // row 2, so rows 0, 1, 2 come from 2, 1, 0; bottom-up input keeps its order.
            const int from = topDown ? 2 - row : row;
            for (int b = 0; b < 16; ++b)
                EXPECT_EQ(video.frames[0][row * 16 + b], b < 15 ? frame[from * 16 + b] : 0)
                    << (topDown ? "top-down" : "bottom-up") << ", row " << row << ", byte " << b;
        }
    }
}

// What was written is given back frame by frame before the file is finished, in the order its
// rows came in and with the padding cleared, across RIFF lists and between audio chunks; a
// frame never written, or a stream, is a failure.
TEST(AviWriter, GivesWrittenFramesBack) {
    ComScope com;
    ScratchFolder folder;
    WAVEFORMATEX audio = {};
    // One channel of 16 bits makes a block of 2 bytes, and 8000 of them a second make 16000 bytes.
    audio.wFormatTag = WAVE_FORMAT_PCM, audio.nChannels = 1, audio.nSamplesPerSec = 8000, audio.wBitsPerSample = 16;
    audio.nBlockAlign = 2, audio.nAvgBytesPerSec = 16000;
    const std::vector<BYTE> sound(90, 7);
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        // A list size of 400 is soon passed: a frame's chunk takes 8 + 48 bytes and the sound
        // after it 8 + 90, so 12 rounds give 1848 bytes. Reading back therefore has to find frames
        // in more than one list.
        host::AviWriter avi(folder.File(topDown ? L"top-down.avi" : L"bottom-up.avi"), 400);
        std::wstring error;
        ASSERT_EQ(HrOf(avi.Open(SmallFormat(topDown), host::AviRate{25, 1}, &audio), &error), S_OK);
        EXPECT_TRUE(avi.CanReadBack());
        std::vector<std::vector<BYTE>> frames;
        for (int i = 0; i < 12; ++i) {
            std::vector<BYTE> frame(48);
            // The values wrap at 256, but the frames read back below still differ: frame 0 starts
            // at 0, frame 5 at 240 and frame 11 at 528 - 512 = 16. A wrong frame would not pass.
            for (size_t b = 0; b < frame.size(); ++b) frame[b] = static_cast<BYTE>(i * 48 + b);
            ASSERT_EQ(HrOf(avi.WriteFrame(frame.data()), &error), S_OK) << i;
            ASSERT_EQ(HrOf(avi.WriteAudio(sound.data(), sound.size()), &error), S_OK) << i;
            // Done after the frame is written, on the copy kept for comparison: the writer was
            // given padding that was not clear and has to clear it itself.
            for (int row = 0; row < 3; ++row) frame[row * 16 + 15] = 0;  // the padding, as stored
            frames.push_back(frame);
        }
        // The first frame, one from the middle and the last, read while the file is still
        // unfinished.
        for (LONG i : {0, 5, 11}) {
            // The 0xEE fill shows whether the whole buffer is set, the padding included.
            std::vector<BYTE> back(48, 0xEE);
            ASSERT_EQ(HrOf(avi.ReadFrame(i, back.data()), &error), S_OK) << std::string(error.begin(), error.end());
            EXPECT_EQ(back, frames[static_cast<size_t>(i)]) << "frame " << i;
        }
        std::vector<BYTE> back(48);
        // Twelve frames have the indices 0 to 11, so 12 is the first that was not written; -1 is
        // the other side of the range.
        EXPECT_FALSE(avi.ReadFrame(12, back.data()).Ok());
        EXPECT_FALSE(avi.ReadFrame(-1, back.data()).Ok());
        ASSERT_EQ(HrOf(avi.Finish(false), &error), S_OK) << std::string(error.begin(), error.end());
        EXPECT_FALSE(avi.ReadFrame(0, back.data()).Ok()) << "read after Finish";
    }
    // The handle is declared before the writer that uses it, so it stays open until that writer is
    // gone. It has write access alone.
    kf::UniqueFile file(CreateFileW(folder.File(L"stream.avi").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    const std::unique_ptr<host::AviWriter> stream = host::AviWriter::ToStream(file.Get(), L"the stream");
    ASSERT_TRUE(stream->Open(SmallFormat(false), host::AviRate{25, 1}, nullptr).Ok());
    std::vector<BYTE> frame(48, 1);
    ASSERT_TRUE(stream->WriteFrame(frame.data()).Ok());
    EXPECT_FALSE(stream->CanReadBack());
    // A stream refuses to give back even a frame that was written, in step with what CanReadBack
    // says.
    EXPECT_FALSE(stream->ReadFrame(0, frame.data()).Ok());
}

// Standard rates come out as their own fractions, whatever rounding the frame time went
// through; other frame times as exact fractions.
TEST(AviWriter, KeepsTheFrameRateExactly) {
    // A frame time is a whole number of 100 ns units, so most rates lose a fraction. At 30000/1001
    // a frame lasts 333,666.67 units, which can arrive as 333666 or 333667; both must give the
    // same fraction. A time of 0 gives 30/1, and 1234567, near no standard rate, becomes
    // 10000000/1234567.
    const struct {
        REFERENCE_TIME frameTime;
        DWORD rate, scale;
    } cases[] = {
        {333667, 30000, 1001}, {333666, 30000, 1001},        {333333, 30, 1}, {400000, 25, 1}, {417083, 24000, 1001},
        {416667, 24, 1},       {166833, 60000, 1001},        {166667, 60, 1}, {200000, 50, 1}, {0, 30, 1},
        {10000000, 1, 1},      {1234567, 10000000, 1234567},
    };
    for (const auto& c : cases) {
        const host::AviRate r = host::RateForFrameTime(c.frameTime);
        EXPECT_EQ(r.rate, c.rate) << c.frameTime;
        EXPECT_EQ(r.scale, c.scale) << c.frameTime;
    }
}

// Past its RIFF list size the writer goes on in further lists: the headers count every frame,
// the first list's own count is what a legacy reader sees, the lists add up to the file, and
// nothing else is left in the folder.
TEST(AviWriter, GoesOnInFurtherRiffListsAndChecksWhatItWrote) {
    ComScope com;
    ScratchFolder folder;
    const std::wstring path = folder.File(L"long.avi");
    // One buffer serves for the 20 frames and is refilled before each write.
    std::vector<BYTE> frame(48);
    {
        // The scope ends the writer before the folder is listed and the file is read.
        host::AviWriter avi(path, 400);
        std::wstring error;
        ASSERT_EQ(HrOf(avi.Open(SmallFormat(false), host::AviRate{30000, 1001}, nullptr), &error), S_OK);
        // Twenty frames of 8 + 48 bytes make 1120 bytes of chunks, more than twice the list size
        // of 400, hence the check for more than 2 lists below.
        for (int i = 0; i < 20; ++i) {
            std::fill(frame.begin(), frame.end(), static_cast<BYTE>(i));
            ASSERT_EQ(HrOf(avi.WriteFrame(frame.data()), &error), S_OK) << i;
        }
        ASSERT_EQ(HrOf(avi.Finish(false), &error), S_OK) << std::string(error.begin(), error.end());
    }
    // After Finish the file under its final name is the sole one left.
    EXPECT_EQ(folder.Files(), std::vector<std::wstring>{L"long.avi"});
    const host::Expected<host::AviInfo> read = host::ReadAviInfo(path);
    ASSERT_TRUE(read.Ok());
    const host::AviInfo& info = *read;
    EXPECT_GT(info.riffLists, 2);
    // The lists end exactly where the file does: nothing is missing and no stray bytes follow.
    EXPECT_EQ(info.riffEnd, info.fileSize);
    EXPECT_EQ(info.length, 20u);
    EXPECT_EQ(info.odmlFrames, 20u);
    EXPECT_EQ(info.rate, 30000u);
    EXPECT_EQ(info.scale, 1001u);
    // Between 0 and 20, not a fixed number, so the test does not depend on how much room headers
    // and indexes take in the first list.
    EXPECT_LT(info.mainFrames, 20u);
    EXPECT_GT(info.mainFrames, 0u);
    // The frames themselves are read back by FFmpeg in the end-to-end test.
}

// An unfinished writer removes its temporary file, and never made one at the final name.
TEST(AviWriter, LeavesNothingWhenUnfinished) {
    ComScope com;
    ScratchFolder folder;
    // This file stands in the way of the final name, and its content shows at the end whether it
    // was touched.
    WriteWholeFile(folder.File(L"out.avi"), "an earlier output\n");
    {
        host::AviWriter avi(folder.File(L"out.avi"));
        std::wstring error;
        ASSERT_EQ(HrOf(avi.Open(SmallFormat(false), host::AviRate{}, nullptr), &error), S_OK);
        const std::vector<BYTE> frame(48, 5);
        EXPECT_EQ(HrOf(avi.WriteFrame(frame.data()), &error), S_OK);
        // The earlier output and the writer's own temporary file. The frames go to the second, so
        // the first is whole while the run lasts.
        EXPECT_EQ(folder.Files().size(), 2u);
        // Without leave to replace, a finished file does not go over the earlier one.
        EXPECT_TRUE(FAILED(HrOf(avi.Finish(false), &error)));
        EXPECT_NE(error.find(L"appeared while this run was writing"), std::wstring::npos);
    }
    // Checked after the scope, as it is the writer's destructor that removes the temporary file
    // once Finish has been refused.
    EXPECT_EQ(folder.Files(), std::vector<std::wstring>{L"out.avi"});
    const std::vector<BYTE> kept = ReadWholeFile(folder.File(L"out.avi"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "an earlier output\n");
}

// A stream (kfhost -o -) is only ever appended to: the header once with its sizes and lengths 0
// (to the end of the stream), no index, every frame and audio buffer one chunk in the order
// they came; nothing of it is a file of its own.
TEST(AviWriter, WritesAStreamInOnePass) {
    ComScope com;
    ScratchFolder folder;
    const std::wstring path = folder.File(L"stream.avi");
    {
        kf::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(file);
        // The fields in order: PCM, 1 channel, 8000 samples a second, 16000 bytes a second, blocks
        // of 2 bytes, 16 bits a sample and no extra bytes.
        WAVEFORMATEX wfx = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
        const std::unique_ptr<host::AviWriter> avi = host::AviWriter::ToStream(file.Get(), L"the stream");
        std::wstring error;
        ASSERT_EQ(HrOf(avi->Open(SmallFormat(true), host::AviRate{30000, 1001}, &wfx), &error), S_OK);
        std::vector<BYTE> frame(48);
        const BYTE audio[6] = {1, 2, 3, 4, 5, 6};
        for (int i = 0; i < 3; ++i) {
            // Frame i is filled with i + 1, which lets the chunk walk below tell the frames apart
            // by one byte.
            std::fill(frame.begin(), frame.end(), static_cast<BYTE>(i + 1));
            ASSERT_EQ(HrOf(avi->WriteFrame(frame.data()), &error), S_OK);
            ASSERT_EQ(HrOf(avi->WriteAudio(audio, sizeof(audio)), &error), S_OK);
        }
        ASSERT_EQ(HrOf(avi->Finish(false), &error), S_OK);
        // Three buffers of 6 bytes, without their chunk headers.
        EXPECT_EQ(avi->AudioBytes(), 18u);
    }
    EXPECT_EQ(folder.Files(), std::vector<std::wstring>{L"stream.avi"});
    const std::vector<BYTE> bytes = ReadWholeFile(path);
    const std::string text(bytes.begin(), bytes.end());
    // Guards the fixed offsets read next.
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(text.substr(0, 4), "RIFF");
    // Read after Finish, so the zero also shows that the size was not filled in afterwards, which
    // a pipe would not allow.
    EXPECT_EQ(text.substr(4, 4), std::string(4, '\0')) << "the RIFF size of a stream is 0";
    EXPECT_EQ(text.find("idx1"), std::string::npos);
    EXPECT_EQ(text.find("indx"), std::string::npos);
    const size_t movi = text.find("movi");
    ASSERT_NE(movi, std::string::npos);
    // A list is laid out as "LIST", its size, then its type, so the size is the 4 bytes before
    // "movi".
    EXPECT_EQ(text.substr(movi - 4, 4), std::string(4, '\0')) << "the movi size of a stream is 0";
    // The chunks, in order: a frame, then its audio, three times, and nothing after them.
    size_t at = movi + 4;
    // A chunk is a 4-byte name, a 4-byte size and the data. A frame takes 8 + 48 = 56 bytes and
    // its audio 8 + 6 = 14. Both sizes are even, so there is no filler byte between chunks to step
    // over.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(text.substr(at, 4), "00db") << i;
        DWORD size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        ASSERT_EQ(size, 48u);
        EXPECT_EQ(bytes[at + 8], i + 1);
        at += 8 + size;
        ASSERT_EQ(text.substr(at, 4), "01wb") << i;
        std::memcpy(&size, &bytes[at + 4], 4);
        ASSERT_EQ(size, 6u);
        at += 8 + size;
    }
    // The walk ends exactly at the end of the file, so no index or other trailer follows the last
    // audio chunk.
    EXPECT_EQ(at, bytes.size());
}

// Ticks without a frame are empty video chunks of the stream, as many as asked, between the
// frames; a file, whose readers expect a frame at every tick, refuses them.
// What kfhost -i - reads: the stream form written above (here with audio chunks, which are
// passed over, and ticks without a frame), frame for frame; and a stream that is cut short,
// not RGB24, or empty, refused with its status.
TEST(AviStreamReader, ReadsTheStreamFormFrameForFrame) {
    ComScope com;
    ScratchFolder folder;
    const std::wstring path = folder.File(L"stream.avi");
    const host::FrameFormat format = SmallFormat(false);
    std::wstring error;
    {
        kf::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(file);
        WAVEFORMATEX wfx = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
        const std::unique_ptr<host::AviWriter> avi = host::AviWriter::ToStream(file.Get(), L"the stream");
        // A rate of 1000 makes a tick of one millisecond; the reader has to give it back below.
        ASSERT_EQ(HrOf(avi->Open(format, host::AviRate{1000, 1}, &wfx), &error), S_OK);
        std::vector<BYTE> frame(format.ImageSize(), 0);
        const BYTE audio[4] = {1, 2, 3, 4};
        for (int i = 0; i < 3; ++i) {
            // Fills the 15 bytes of pixels in row y of frame i with 10 * i + y and leaves the
            // padding at 0, so that each row of each frame can be recognised when it is read.
            for (LONG y = 0; y < format.height; ++y)
                std::fill_n(&frame[y * format.stride], 15, static_cast<BYTE>(10 * i + y));
            ASSERT_EQ(HrOf(avi->WriteFrame(frame.data()), &error), S_OK);
            ASSERT_EQ(HrOf(avi->WriteAudio(audio, sizeof(audio)), &error), S_OK);
            // Two empty ticks go in after the second frame and its audio.
            if (i == 1) {
                ASSERT_EQ(HrOf(avi->WriteGap(2), &error), S_OK);
            }
        }
        ASSERT_EQ(HrOf(avi->Finish(false), &error), S_OK);
    }
    const std::vector<BYTE> bytes = ReadWholeFile(path);
    int made = 0;
    // Writes the bytes to a new numbered file and returns a reader on it. The handle goes out
    // through the pointer because the reader was given the bare handle: the caller's UniqueFile
    // has to live as long as the reader is used.
    const auto readerOf = [&](const std::vector<BYTE>& content, kf::UniqueFile* file) {
        // The files are made with CREATE_NEW, which fails on a name already there, so each call
        // needs a number of its own.
        const std::wstring name = folder.File(L"part" + std::to_wstring(++made) + L".avi");
        {
            // The inner scope closes this handle before the file is opened for reading; it shares
            // nothing, so the second open would fail otherwise.
            kf::UniqueFile out(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
            DWORD written = 0;
            // For empty content the file is still created, just with no bytes in it.
            if (!content.empty())
                WriteFile(out.Get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        }
        *file = kf::UniqueFile(
            CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        return std::make_unique<host::AviStreamReader>(file->Get(), L"the input");
    };
    kf::UniqueFile whole;
    auto reader = readerOf(bytes, &whole);
    ASSERT_EQ(HrOf(reader->ReadHeader(), &error), S_OK) << std::string(error.begin(), error.end());
    EXPECT_EQ(reader->Format().width, 5);
    EXPECT_EQ(reader->Format().height, 3);
    EXPECT_EQ(reader->Format().stride, 16);
    EXPECT_FALSE(reader->Format().topDown);
    EXPECT_EQ(reader->Rate().rate, 1000u);
    std::vector<BYTE> got(format.ImageSize());
    using Chunk = host::AviStreamReader::Chunk;
    // The two ticks come out as two gaps, one a call, and the audio chunks do not show up at all.
    // The last entry is the orderly end of the stream.
    const Chunk expected[] = {Chunk::Frame, Chunk::Frame, Chunk::Gap, Chunk::Gap, Chunk::Frame, Chunk::End};
    int frames = 0;
    for (Chunk want : expected) {
        const host::Expected<Chunk> chunk = reader->Next(got.data());
        ASSERT_TRUE(chunk.Ok());
        ASSERT_EQ(*chunk, want);
        // A gap and the end carry no picture, so the buffer is compared for frames alone.
        if (want != Chunk::Frame) continue;
        // Byte 14 is the last byte of pixels in a row, right before the padding. For row 1 of the
        // third frame it must be 10 * 2 + 1 = 21.
        for (LONG y = 0; y < format.height; ++y) EXPECT_EQ(got[y * format.stride + 14], 10 * frames + y) << frames;
        ++frames;
    }
    // Cut inside the last frame: how far it got, as a stream cut short.
    kf::UniqueFile cutFile;
    // The stream ends with a frame and its audio chunk of 8 + 4 = 12 bytes. Cutting 20 bytes
    // removes that chunk and the last 8 bytes of the frame, which keeps 40 of its 48.
    auto cut = readerOf(std::vector<BYTE>(bytes.begin(), bytes.end() - 20), &cutFile);
    ASSERT_EQ(HrOf(cut->ReadHeader(), &error), S_OK);
    host::Expected<Chunk> chunk = cut->Next(got.data());
    // With the call above this makes at most five: two frames and two gaps succeed, and the fifth
    // meets the cut frame. The loop stops at the first failure, so chunk then holds its error.
    for (int i = 0; i < 4 && chunk.Ok(); ++i) chunk = cut->Next(got.data());
    ASSERT_FALSE(chunk.Ok());
    EXPECT_EQ(chunk.Error().exit, host::ExitPartialInput);
    EXPECT_NE(chunk.Error().text.find(L"the input ends inside a chunk"), std::wstring::npos);
    // Not 24 bits a pixel, and nothing at all.
    std::vector<BYTE> rgb32 = bytes;
    const size_t strf = std::string(rgb32.begin(), rgb32.end()).find("strf");
    ASSERT_NE(strf, std::string::npos);
    // Changes the bit count in the stream's format: 8 bytes skip the chunk's name and size, and 14
    // more the header's size, width, height and planes. The low byte comes first, so setting one
    // byte turns 24 into 32.
    rgb32[strf + 8 + 14] = 32;
    kf::UniqueFile wrongFile, emptyFile;
    // The reader is a temporary that lasts for this one statement; its handle lives on in
    // wrongFile.
    EXPECT_EQ(HrOf(readerOf(rgb32, &wrongFile)->ReadHeader(), &error), VFW_E_INVALID_FILE_FORMAT);
    EXPECT_NE(error.find(L"not uncompressed 24-bit RGB"), std::wstring::npos)
        << std::string(error.begin(), error.end());
    // A stream without a single byte counts as bad input, with another status than the one cut
    // short above.
    const host::Status empty = readerOf({}, &emptyFile)->ReadHeader();
    ASSERT_FALSE(empty.Ok());
    EXPECT_EQ(empty.Error().exit, host::ExitInput);
}

TEST(AviWriter, WritesTicksWithoutAFrameToAStreamOnly) {
    ComScope com;
    ScratchFolder folder;
    const std::wstring path = folder.File(L"ticks.avi");
    {
        kf::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(file);
        const std::unique_ptr<host::AviWriter> avi = host::AviWriter::ToStream(file.Get(), L"the stream");
        std::wstring error;
        // As the rate is 1000, one tick is a millisecond, and WriteGap counts in such ticks.
        ASSERT_EQ(HrOf(avi->Open(SmallFormat(false), host::AviRate{1000, 1}, nullptr), &error), S_OK);
        const std::vector<BYTE> frame(48, 7);
        // More than one batch of empty chunks between the two frames.
        ASSERT_EQ(HrOf(avi->WriteFrame(frame.data()), &error), S_OK);
        ASSERT_EQ(HrOf(avi->WriteGap(1300), &error), S_OK);
        ASSERT_EQ(HrOf(avi->WriteFrame(frame.data()), &error), S_OK);
        ASSERT_EQ(HrOf(avi->WriteGap(2), &error), S_OK);
        ASSERT_EQ(HrOf(avi->Finish(false), &error), S_OK);
        // The count takes in the two real frames and leaves out the 1302 empty ticks.
        EXPECT_EQ(avi->FramesWritten(), 2);
    }
    const std::vector<BYTE> bytes = ReadWholeFile(path);
    const std::string text(bytes.begin(), bytes.end());
    const size_t movi = text.find("movi");
    ASSERT_NE(movi, std::string::npos);
    // The chunks' sizes in order: a frame, 1300 empty, a frame, 2 empty, and nothing after.
    std::vector<DWORD> sizes;
    // Steps from chunk to chunk: an empty one moves on by its 8 bytes of header, a frame by 8 +
    // 48. The loop needs a whole header to be left before it reads one.
    for (size_t at = movi + 4; at + 8 <= bytes.size();) {
        ASSERT_EQ(text.substr(at, 4), "00db") << at;
        DWORD size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        sizes.push_back(size);
        at += 8 + size;
        // A size that reached past the end of the data would mean that the walk had lost its
        // place.
        ASSERT_LE(at, bytes.size());
    }
    // The list has 1 + 1300 + 1 + 2 = 1304 entries; comparing it whole checks the number of empty
    // chunks and their places at once.
    std::vector<DWORD> want{48};
    want.insert(want.end(), 1300, 0);
    want.push_back(48);
    want.insert(want.end(), 2, 0);
    EXPECT_EQ(sizes, want);
    // The rate is the tick's.
    const size_t strh = text.find("strh");
    ASSERT_NE(strh, std::string::npos);
    DWORD scale = 0, rate = 0;
    // The first 8 bytes are the chunk's name and size. In the stream header behind them the scale
    // stands at offset 20 and the rate at 24.
    std::memcpy(&scale, &bytes[strh + 8 + 20], 4);
    std::memcpy(&rate, &bytes[strh + 8 + 24], 4);
    EXPECT_EQ(rate, 1000u);
    EXPECT_EQ(scale, 1u);

    host::AviWriter file(folder.File(L"file.avi"));
    std::wstring error;
    // The same rate and format as the stream above, so the refusal that follows comes from the
    // kind of output.
    ASSERT_EQ(HrOf(file.Open(SmallFormat(false), host::AviRate{1000, 1}, nullptr), &error), S_OK);
    const host::Status refused = file.WriteGap(1);
    ASSERT_FALSE(refused.Ok());
    EXPECT_EQ(refused.Error().hr, E_UNEXPECTED);
}

// A reader that has gone is the reader's doing: its own status, and how far the run got.
TEST(AviWriter, SaysAStreamWasClosedByItsReader) {
    ComScope com;
    // A pipe stands in for the standard output, as its reading end can be closed at a chosen
    // moment.
    HANDLE read = nullptr, write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    kf::UniquePipe reader(read), writer(write);
    const std::unique_ptr<host::AviWriter> avi = host::AviWriter::ToStream(writer.Get(), L"the standard output");
    std::wstring error;
    // Opened while the reading end is still there, so the closed pipe is first met in WriteFrame.
    ASSERT_EQ(HrOf(avi->Open(SmallFormat(false), host::AviRate{}, nullptr), &error), S_OK);
    reader.Reset();
    const std::vector<BYTE> frame(48, 5);
    const host::Status wrote = avi->WriteFrame(frame.data());
    ASSERT_FALSE(wrote.Ok());
    EXPECT_EQ(wrote.Error().exit, host::ExitOutputClosed)
        << std::string(wrote.Error().text.begin(), wrote.Error().text.end());
    // The text names the output as ToStream was told to call it, and the frame that failed is not
    // counted.
    EXPECT_NE(wrote.Error().text.find(L"the reader of the standard output closed it (after 0 frames)"),
              std::wstring::npos);
    // Every later call says the same.
    EXPECT_EQ(avi->WriteFrame(frame.data()).Error().exit, host::ExitOutputClosed);
}

// Damaged header lists are refused with a reason, never read past their end.
TEST(AviProbe, RefusesDamagedHeaders) {
    // Builds the start of an AVI file by hand: the RIFF header, then a LIST whose claimed size can
    // be chosen apart from the bytes that really follow.
    auto riff = [](const std::string& hdrlBody, uint32_t listSize) {
        // The literal is in two parts because a hex escape runs on through hex digits: "\x00"
        // directly before "AVI" would swallow the A. The length of 16 is given because the zeros
        // inside would otherwise end the string early.
        std::string s(
            "RIFF\x00\x10\x00\x00"
            "AVI LIST",
            16);
        s += std::string(reinterpret_cast<const char*>(&listSize), 4) + "hdrl" + hdrlBody;
        return s;
    };
    // The size 0x38 is 56, so the chunk is 8 + 56 = 64 bytes long. A list's size also counts the 4
    // bytes of "hdrl", hence the 4 + 64 of the good case.
    const std::string avih = std::string("avih\x38\x00\x00\x00", 8) + std::string(56, '\0');
    // Each damaged case bends one thing of the good one: the list claims 640 bytes where 64
    // follow, the chunk claims 255 in a list with room for 56, the main header has 8 bytes instead
    // of 56, and the last is a RIFF file of another type.
    const struct {
        const char* name;
        std::string bytes;
        const char* why;  // "" for accepted
    } cases[] = {
        {"good", riff(avih, 4 + 64), ""},
        {"list past the data", riff(avih, 4 + 640), "cut short"},
        {"chunk past its list", riff(std::string("avih\xff\x00\x00\x00", 8) + std::string(56, '\0'), 4 + 64),
         "runs past"},
        {"short main header", riff(std::string("avih\x08\x00\x00\x00", 8) + std::string(8, '\0'), 4 + 16),
         "main header is cut short"},
        {"not AVI", std::string("RIFF\x00\x00\x00\x00WAVEfmt ", 16) + std::string(16, '\0'), "not an AVI file"},
    };
    for (const auto& c : cases) {
        const host::Expected<host::AviInfo> parsed =
            host::ParseAviHeader(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        const bool ok = parsed.Ok();
        const std::wstring why = ok ? std::wstring() : parsed.Error().text;
        // An empty reason marks the case that has to be accepted.
        EXPECT_EQ(ok, *c.why == 0) << c.name << ": " << std::string(why.begin(), why.end());
        if (*c.why) {
            EXPECT_NE(why.find(Wide(c.why)), std::wstring::npos)
                << c.name << ": " << std::string(why.begin(), why.end());
        }
    }
}

// ---- kfhost.exe as a user runs it ----

TEST(Kfhost, HelpDescribesTheCommand) {
    ScratchFolder folder;
    const ProcessResult r = RunKfhost({L"--help"}, folder.Path());
    EXPECT_EQ(r.exit, 0);
    EXPECT_NE(r.out.find("Usage: kfhost"), std::string::npos);
    EXPECT_NE(r.out.find("Exit status"), std::string::npos);
    // Asking for help must not start the built-in clip or leave an output behind.
    EXPECT_TRUE(folder.Files().empty());
    // Without any argument: the usage, and nothing run.
    const ProcessResult bare = RunKfhost({}, folder.Path());
    // The usage goes to the standard output here too, but the status is that of a wrong command
    // line, unlike with --help.
    EXPECT_EQ(bare.exit, 2);
    EXPECT_NE(bare.out.find("Usage: kfhost"), std::string::npos);
    EXPECT_TRUE(folder.Files().empty());
    const ProcessResult version = RunKfhost({L"--version"}, folder.Path());
    EXPECT_EQ(version.exit, 0);
    // Searching backwards from position 0 can match just there, so this checks that the text
    // starts with "kfhost ".
    EXPECT_EQ(version.out.rfind("kfhost ", 0), 0u) << version.out;
}

// The message is looked for as a piece of what the run writes to its standard error, and the name
// labels a failed check.
struct BadRun {
    const char* name;
    std::vector<std::wstring> args;  // "@" stands for the scratch folder
    int exit;
    const char* message;
};

// A copy of a file cut to `percent` of its length.
void WriteCut(const std::wstring& from, const std::wstring& to, int percent) {
    // The whole file is read first, and the number of bytes kept is rounded down.
    const std::vector<BYTE> bytes = ReadWholeFile(from);
    WriteWholeFile(to, std::string(bytes.begin(), bytes.begin() + bytes.size() * percent / 100));
}

// Every failure: its message, its status, no file left in the folder but the inputs (a user's
// own .partial file among them), and the inputs as they were (an earlier output among them).
TEST(Kfhost, BadInputGetsAClearErrorAndLeavesNothingBehind) {
    ComScope com;
    ScratchFolder folder;
    // A row of 8 pixels takes 24 bytes without padding, so 4 rows make the 96 bytes of each frame.
    Video rgb24{8, 4, 24, BI_RGB, {std::vector<BYTE>(96, 7), std::vector<BYTE>(96, 9)}};
    Video mystery{8, 4, 24, mmioFOURCC('X', 'X', 'X', 'X'), {std::vector<BYTE>(64, 1)}};
    // Larger in both directions than the 16384 the host accepts, with just 12 bytes of data behind
    // it.
    Video huge{20000, 20000, 24, BI_RGB, {std::vector<BYTE>(12, 1)}};
    // Within the accepted size, so it gets past that check: a frame would be 24000 * 8000 =
    // 192,000,000 bytes, far more than the file holds. That is the figure in the expected message.
    Video lying{8000, 8000, 24, BI_RGB, {std::vector<BYTE>(12, 1), std::vector<BYTE>(12, 2)}};
    Video tenFrames{32, 16, 24, BI_RGB, {}};
    for (int i = 0; i < 10; ++i) tenFrames.frames.push_back(PatternFrame(32, 16, i));
    ASSERT_TRUE(WriteAvi(folder.File(L"good.avi"), rgb24));
    ASSERT_TRUE(WriteAvi(folder.File(L"xxxx.avi"), mystery));
    ASSERT_TRUE(WriteAvi(folder.File(L"huge.avi"), huge));
    ASSERT_TRUE(WriteAvi(folder.File(L"lying.avi"), lying));
    ASSERT_TRUE(WriteAvi(folder.File(L"whole.avi"), tenFrames));
    // Half of a file of ten frames: the header still promises ten, but the data ends early.
    WriteCut(folder.File(L"whole.avi"), folder.File(L"cut.avi"), 50);
    // Removed before the folder is listed, so it is not among the expected leftovers.
    DeleteFileW(folder.File(L"whole.avi").c_str());
    WriteWholeFile(folder.File(L"notes.avi"), "this is a text file, not a video\n");
    WriteWholeFile(folder.File(L"kept.avi"), "the output of an earlier run\n");
    WriteWholeFile(folder.File(L"kept.avi.partial"), "a file of the user's that happens to have this name\n");
    WriteWholeFile(folder.File(L"clip-processed.avi.partial"), "another one\n");
    // Two folders with the names of files: one serves as input and as output, the other stands
    // where the snapshot of frame 2 would go when c.avi is written with two frames.
    CreateDirectoryW(folder.File(L"clips.avi").c_str(), nullptr);
    CreateDirectoryW(folder.File(L"c-frame2.png").c_str(), nullptr);
    // Taken once the folder is complete and used twice: as the list that must be unchanged after
    // each run, and to find the files whose bytes are compared at the end.
    const std::vector<std::wstring> inputs = folder.Files();
    std::vector<std::vector<BYTE>> before;
    // For the two folders this gives empty content, before and after alike.
    for (const std::wstring& name : inputs) before.push_back(ReadWholeFile(folder.File(name)));

    // The statuses tell the kinds of failure apart, for example 2 for a command line that cannot
    // be carried out, 3 for an input that cannot be used and 6 for one cut short. GOOD.avi tests
    // that a name differing just in case is known as the input.
    const BadRun runs[] = {
        {"unknown option", {L"--fast"}, 2, "kfhost: unknown option --fast (see kfhost --help)"},
        {"no input", {L"-q"}, 2, "no input file given"},
        {"missing file", {L"missing.avi"}, 3, "cannot read missing.avi"},
        {"folder", {L"clips.avi"}, 3, "clips.avi is a folder"},
        {"not a video", {L"notes.avi", L"--filters", L"none"}, 3, "notes.avi"},
        {"no decoder", {L"xxxx.avi", L"--filters", L"none"}, 4, "no decoder for XXXX video in this system: xxxx.avi"},
        {"absurd picture size",
         {L"huge.avi", L"--filters", L"none"},
         3,
         "huge.avi is a damaged AVI file: its header claims 20000x20000 pictures (the most this host takes is 16384x16384)"},
        {"frames larger than the file",
         {L"lying.avi", L"--filters", L"none"},
         3,
         "lying.avi is a damaged AVI file: its header claims 8000x8000 pictures of 192000000 bytes each, more than the whole file"},
        {"cut-short input",
         {L"cut.avi", L"--filters", L"none", L"-o", L"cut-out.avi"},
         6,
         "frames could be read of the 10 cut.avi promises: the input is cut short or damaged; nothing was written"},
        {"output over input", {L"good.avi", L"-o", L"GOOD.avi"}, 2, "would overwrite the input"},
        {"output is a folder",
         {L"--filters", L"none", L"--frames", L"2", L"-o", L"clips.avi"},
         2,
         "the output clips.avi is a folder"},
        {"snapshot is a folder",
         {L"--filters", L"none", L"--frames", L"2", L"-o", L"c.avi"},
         2,
         "the snapshot c-frame2.png is a folder"},
        {"earlier output kept",
         {L"good.avi", L"-o", L"kept.avi"},
         2,
         "kept.avi exists; use -y (--overwrite) to replace it"},
        {"earlier output kept with -n", {L"good.avi", L"-n", L"-o", L"kept.avi"}, 2, "kept.avi exists; use -y"},
        {"no such output folder",
         {L"--filters", L"none", L"--frames", L"2", L"-o", L"nowhere\\out.avi"},
         1,
         "cannot create nowhere\\out.avi: the folder does not exist or is not writable"},
        {"snapshot past the end",
         {L"--filters", L"none", L"--frames", L"3", L"--snapshots", L"4"},
         2,
         "frame 4 is past the end (the video has 3 frames)"},
        {"start past the end",
         {L"good.avi", L"--filters", L"none", L"--start", L"10"},
         2,
         "--start is past the end (the video has 2 frames)"},
    };
    // The runs share one folder, and none may change it, so the order of the table does not
    // matter.
    for (const BadRun& run : runs) {
        const ProcessResult r = RunKfhost(run.args, folder.Path());
        EXPECT_EQ(r.exit, run.exit) << run.name << ": " << r.err;
        EXPECT_NE(r.err.find(run.message), std::string::npos)
            << run.name << ": expected \"" << run.message << "\" in: " << r.err;
        // Comparing the lists also catches an input that was removed, not just a new file.
        EXPECT_EQ(folder.Files(), inputs) << run.name << " left a file behind";
    }
    // Contents are compared once after the last run, so a failure here does not say which run
    // changed the file.
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(ReadWholeFile(folder.File(inputs[i])), before[i]) << "input changed";
}

// What a user asks for on purpose: replacing an earlier output, taking a cut-short input as it
// is, names in other scripts. Each leaves exactly the files it names.
TEST(Kfhost, OverwritesPartialInputsAndNamesInAnyScript) {
    ComScope com;
    ScratchFolder folder;
    Video tenFrames{32, 16, 24, BI_RGB, {}};
    // Each frame has its own picture, so the checks below can tell which frames arrived, not just
    // how many.
    for (int i = 0; i < 10; ++i) tenFrames.frames.push_back(PatternFrame(32, 16, i));
    ASSERT_TRUE(WriteAvi(folder.File(L"whole.avi"), tenFrames));
    WriteCut(folder.File(L"whole.avi"), folder.File(L"cut.avi"), 50);
    WriteWholeFile(folder.File(L"kept.avi"), "the output of an earlier run\n");
    // A name close to that of a temporary file, but the user's own: the run that writes kept.avi
    // must leave it alone.
    WriteWholeFile(folder.File(L"kept.avi.partial"), "the user's own\n");

    ProcessResult r = RunKfhost(
        {L"whole.avi", L"-y", L"-o", L"kept.avi", L"--filters", L"none", L"--snapshots", L"none"}, folder.Path());
    ASSERT_EQ(r.exit, 0) << r.err;
    Video out;
    ASSERT_TRUE(ReadAvi(folder.File(L"kept.avi"), &out));
    // The text written under this name before is gone and the ten frames of whole.avi are in its
    // place.
    EXPECT_EQ(out.frames.size(), 10u);
    const std::vector<BYTE> own = ReadWholeFile(folder.File(L"kept.avi.partial"));
    EXPECT_EQ(std::string(own.begin(), own.end()), "the user's own\n");

    r = RunKfhost({L"cut.avi", L"--accept-partial", L"--filters", L"none", L"--snapshots", L"first,last"},
                  folder.Path());
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find("frames could be read of the 10 cut.avi promises (the input is cut short"), std::string::npos)
        << r.err;
    ASSERT_TRUE(ReadAvi(folder.File(L"cut-processed.avi"), &out));
    EXPECT_GT(out.frames.size(), 0u);
    // The cut is made by bytes, so the exact number of frames is left open: some, but fewer than
    // ten.
    EXPECT_LT(out.frames.size(), 10u);
    // The frames before the cut must be unchanged, and none may be skipped.
    for (size_t i = 0; i < out.frames.size(); ++i) EXPECT_EQ(out.frames[i], tenFrames.frames[i]) << "frame " << i + 1;
    // "Last" means the last frame that could be read, not the tenth that the header promises, so
    // the name follows from the count found.
    const std::wstring lastOfCut = L"cut-processed-frame" + std::to_wstring(out.frames.size()) + L".png";

    // A piece of the input: frames 3 to 6 of 10 at 25 a second.
    r = RunKfhost({L"whole.avi", L"--start", L"0.08", L"--duration", L"0.16", L"-o", L"piece.avi", L"--filters",
                   L"none", L"--snapshots", L"first"},
                  folder.Path());
    ASSERT_EQ(r.exit, 0) << r.err;
    ASSERT_TRUE(ReadAvi(folder.File(L"piece.avi"), &out));
    ASSERT_EQ(out.frames.size(), 4u);
    // At 25 frames a second 0.08 seconds skip 2 frames and 0.16 seconds last for 4, so output
    // frame i is input frame i + 2.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(out.frames[i], tenFrames.frames[i + 2]) << "frame " << i + 1;

    const std::wstring japanese = L"\u65e5\u672c";  // two Japanese characters
    // The second name below lies in this subfolder, which has to exist, as the host refuses an
    // output whose folder does not.
    CreateDirectoryW(folder.File(japanese + L"dir").c_str(), nullptr);
    for (const std::wstring& name : {japanese + L".avi", japanese + L"dir\\\u0432\u0438\u0434\u0435\u043e.avi"}) {
        r = RunKfhost({L"whole.avi", L"-o", name, L"--filters", L"none", L"--snapshots", L"last"}, folder.Path());
        ASSERT_EQ(r.exit, 0) << r.err;
        // The system's AVI file services cannot open such names under Wine: read a copy.
        ASSERT_TRUE(CopyFileW(folder.File(name).c_str(), folder.File(L"copy.avi").c_str(), FALSE));
        ASSERT_TRUE(ReadAvi(folder.File(L"copy.avi"), &out)) << "the AVI file with a name in another script";
        // Removed again at once, so that it does not turn up in the final list.
        DeleteFileW(folder.File(L"copy.avi").c_str());
        EXPECT_EQ(out.frames.size(), 10u);
        // Cuts the four characters of ".avi"; the snapshot stands beside its video, in the
        // subfolder too.
        const std::wstring png = name.substr(0, name.size() - 4) + L"-frame10.png";
        EXPECT_TRUE(FileExists(folder.File(png)));
    }
    // In the order of Files(): the Japanese names follow the ASCII ones, and of the subfolder just
    // its name appears, not the files in it.
    const std::vector<std::wstring> expected{L"cut-processed-frame1.png",
                                             lastOfCut,
                                             L"cut-processed.avi",
                                             L"cut.avi",
                                             L"kept.avi",
                                             L"kept.avi.partial",
                                             L"piece-frame1.png",
                                             L"piece.avi",
                                             L"whole.avi",
                                             japanese + L"-frame10.png",
                                             japanese + L".avi",
                                             japanese + L"dir"};
    EXPECT_EQ(folder.Files(), expected);
}

// The leftovers of a run that was killed are removed at the next start; the files of a run
// still going, and every file that is not one of ours, stay.
TEST(Kfhost, RemovesWhatAKilledRunLeft) {
    ScratchFolder folder;
    FILETIME created, exited, kernel, user;
    // A temporary file's name carries the id and the creation time of the process that made it.
    // The test process plays the run still going, so it needs its own creation time.
    ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user));
    wchar_t live[128];
    // The id is decimal, and the time is 16 hex digits, high half first.
    swprintf(live, 128, L"out.avi.kfhost-%lu-%08lX%08lX.partial", static_cast<unsigned long>(GetCurrentProcessId()),
             static_cast<unsigned long>(created.dwHighDateTime), static_cast<unsigned long>(created.dwLowDateTime));
    // A killed run of an id that is in use again, as under Wine, where the first process of
    // a session always has the same id.
    const std::wstring stale = L"out.avi.kfhost-4000000-0123456789ABCDEF.partial";
    wchar_t reused[128];
    // The id of this living process with another creation time: a check of the id alone would take
    // the file for one in use.
    swprintf(reused, 128, L"out.avi.kfhost-%lu-0123456789ABCDEF.partial",
             static_cast<unsigned long>(GetCurrentProcessId()));
    const std::wstring staleSnapshot = L"out-frame1.png.kfhost-4000000-0123456789ABCDEF.partial";
    // Of these six files three have to go: stale, staleSnapshot and reused. The live one belongs
    // to a running process, out.avi.partial has no id or time in its name, and
    // notes.kfhost-1-2.partial has one digit where the time has sixteen.
    for (const std::wstring& name : {stale, staleSnapshot, std::wstring(reused), std::wstring(live),
                                     std::wstring(L"out.avi.partial"), std::wstring(L"notes.kfhost-1-2.partial")})
        WriteWholeFile(folder.File(name), "x");
    // An ordinary run that writes out.avi. It also removes the leftover snapshot file, although it
    // takes no snapshots itself.
    const ProcessResult r = RunKfhost({L"--clip", L"--frames", L"2", L"--filters", L"none", L"--snapshots", L"none",
                                       L"-o", L"out.avi"},
                                      folder.Path());
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find("removed 3 unfinished files left by a run that was stopped"), std::string::npos) << r.err;
    // The live file sorts between out.avi and out.avi.partial, as "k" comes before "p".
    const std::vector<std::wstring> expected{L"notes.kfhost-1-2.partial", L"out.avi", live, L"out.avi.partial"};
    EXPECT_EQ(folder.Files(), expected);
}

TEST(Kfhost, AnUnregisteredModuleIsNamed) {
    ComScope com;
    kf::ComPtr<IUnknown> probe;
    // Tries to create the filter in this process to learn whether it is registered. Any result but
    // "class not registered" skips the test, as the message it looks for would not appear.
    const HRESULT hr = CoCreateInstance(CLSID_FlipFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, probe.PutVoid());
    if (hr != REGDB_E_CLASSNOTREG) GTEST_SKIP() << "the flip filter is registered in this prefix";
    ScratchFolder folder;
    const ProcessResult r = RunKfhost({L"--filters", L"flip", L"--clip", L"--frames", L"2"}, folder.Path());
    EXPECT_EQ(r.exit, 5);
    EXPECT_NE(r.err.find("the flip filter (flip.ax) is not registered: register it with regsvr32 flip.ax"),
              std::string::npos)
        << r.err;
    // The missing filter stops the run before an output or a temporary file is left in the folder.
    EXPECT_TRUE(folder.Files().empty());
}

// The clip through source and sink alone: the AVI holds exactly the pattern's frames, and
// each PNG exactly its frame.
TEST(Kfhost, BuiltInClipReachesTheFilesUnchanged) {
    ComScope com;
    ScratchFolder folder;
    // No input is named, yet the clip runs: --frames belongs to the clip and stands in for --clip
    // here.
    const ProcessResult r = RunKfhost({L"--filters", L"none", L"--frames", L"12", L"-o", L"clip.avi"}, folder.Path());
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find("12 frames of 720x480"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("wrote clip.avi"), std::string::npos) << r.out;
    // The three default snapshots of 12 frames are the first, the middle one, 6, and the last.
    // Sorted as text, frame12 comes before frame6.
    const std::vector<std::wstring> expected{L"clip-frame1.png", L"clip-frame12.png", L"clip-frame6.png", L"clip.avi"};
    EXPECT_EQ(folder.Files(), expected);

    Video video;
    ASSERT_TRUE(ReadAvi(folder.File(L"clip.avi"), &video));
    EXPECT_EQ(video.width, 720);
    EXPECT_EQ(video.height, 480);
    EXPECT_EQ(video.bitCount, 24);
    ASSERT_EQ(video.frames.size(), 12u);
    // Whole frames are compared byte by byte, so a shift by one frame, a flipped picture or a
    // changed colour would fail.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(video.frames[i], PatternFrame(720, 480, i)) << "frame " << i + 1;
    for (int number : {1, 6, 12}) {
        LONG w = 0, h = 0;
        std::vector<BYTE> png;
        ASSERT_TRUE(ReadPng(folder.File(L"clip-frame" + std::to_wstring(number) + L".png"), &w, &h, &png));
        EXPECT_EQ(w, 720);
        EXPECT_EQ(h, 480);
        // File names count frames from 1 and the pattern from 0, hence the - 1. ReadPng gives the
        // same bottom-up layout, so the buffers compare directly.
        EXPECT_EQ(png, PatternFrame(720, 480, number - 1)) << "snapshot of frame " << number;
    }
}

// An RGB24 AVI file through the system's file source and AVI splitter, with padded rows.
TEST(Kfhost, Rgb24FileReachesTheOutputUnchanged) {
    ComScope com;
    ScratchFolder folder;
    // A width of 33 gives 99 bytes of pixels in rows of 100, so a step that mixed up the two would
    // shift the picture.
    Video input{33, 10, 24, BI_RGB, {}};
    // Takes the patterns 0, 2, 4, 6 and 8, a sequence the built-in clip does not produce.
    for (int i = 0; i < 5; ++i) input.frames.push_back(PatternFrame(33, 10, i * 2));
    ASSERT_TRUE(WriteAvi(folder.File(L"in.avi"), input));
    const ProcessResult r = RunKfhost({L"in.avi", L"--filters", L"none", L"--snapshots", L"2,last"}, folder.Path());
    // This one failure is put down to the system, not the host, and skips the test; any other
    // nonzero status fails it below.
    if (r.exit == 1 && r.err.find("needs GStreamer") != std::string::npos)
        GTEST_SKIP() << "the system's AVI splitter does not run here: " << r.err;
    ASSERT_EQ(r.exit, 0) << r.err;
    Video output;
    ASSERT_TRUE(ReadAvi(folder.File(L"in-processed.avi"), &output));
    EXPECT_EQ(output.width, 33);
    EXPECT_EQ(output.height, 10);
    ASSERT_EQ(output.frames.size(), input.frames.size());
    // Padding included: the splitter's padding bytes are not ours, the file's are cleared.
    for (size_t i = 0; i < input.frames.size(); ++i)
        EXPECT_TRUE(output.frames[i] == input.frames[i]) << "frame " << i + 1;
    // The snapshots asked for were "2" and "last", and the last of the five frames is number 5.
    for (int number : {2, 5}) {
        LONG w = 0, h = 0;
        std::vector<BYTE> png;
        ASSERT_TRUE(ReadPng(folder.File(L"in-processed-frame" + std::to_wstring(number) + L".png"), &w, &h, &png));
        EXPECT_EQ(png, input.frames[number - 1]) << "snapshot of frame " << number;
    }
}

}  // namespace
