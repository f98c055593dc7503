// Tests of the command-line host: its command line, the built-in clip, and kfhost.exe run as a
// user runs it, on good input (frames read back with AVIFile and WIC) and on every kind of
// bad input (message, exit status, nothing left behind, the input untouched).
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <vfw.h>

#include "com_ptr.h"
#include "flip_settings.h"
#include "frame_geometry.h"
#include "host_options.h"
#include "avi_writer.h"
#include "host_support.h"
#include "stamp_mode.h"
#include "test_pattern.h"

using namespace hosttest;

namespace {

struct ComScope {
    ComScope() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ComScope() { CoUninitialize(); }
};

std::vector<BYTE> PatternFrame(LONG width, LONG height, int index) {
    const int stride = kf::ComputeStride(width);
    std::vector<BYTE> frame(static_cast<size_t>(stride) * height, 0xAA);
    host::DrawTestPattern(frame.data(), width, height, stride, index);
    return frame;
}

std::wstring Wide(const char* text) { return std::wstring(text, text + strlen(text)); }

// ---- the command line ----

struct ParseCase {
    std::vector<const wchar_t*> args;
    const char* expect;  // "" for success, else a piece of the error
};

TEST(HostOptions, ParsesGoodCommandLines) {
    const wchar_t* argv[] = {L"kfhost", L"--filters", L"flip,stamp", L"--flip-mode=fields-halfturn",
                             L"--stamp-mode", L"clock24", L"--snapshots", L"last,3", L"-q", L"in.avi"};
    host::HostOptions o;
    std::wstring error;
    ASSERT_TRUE(host::ParseArguments(10, argv, &o, &error)) << std::string(error.begin(), error.end());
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
    EXPECT_EQ(o.output, L"in-processed.avi");

    // The defaults: both filters in their own default modes, three snapshots, the clip.
    const wchar_t* bare[] = {L"kfhost"};
    ASSERT_TRUE(host::ParseArguments(1, bare, &o, &error));
    ASSERT_EQ(o.chain.size(), 2u);
    EXPECT_EQ(o.chain[0].kind, host::FilterKind::Stamp);
    EXPECT_EQ(o.chain[0].mode, StampFeet72);
    EXPECT_EQ(o.chain[1].mode, FlipMirror);
    EXPECT_EQ(o.snapshots.size(), 3u);
    EXPECT_EQ(o.output, L"clip-processed.avi");
    EXPECT_EQ(host::DefaultOutputFor(L"C:\\videos\\take.2.avi"), L"take.2-processed.avi");
}

TEST(HostOptions, RefusesBadCommandLinesWithAReason) {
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
    };
    for (const ParseCase& c : cases) {
        std::vector<const wchar_t*> argv{L"kfhost"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        host::HostOptions o;
        std::wstring error;
        EXPECT_FALSE(host::ParseArguments(static_cast<int>(argv.size()), argv.data(), &o, &error)) << c.expect;
        EXPECT_NE(error.find(Wide(c.expect)), std::wstring::npos)
            << "expected \"" << c.expect << "\" in: " << std::string(error.begin(), error.end());
    }
}

// ---- the built-in clip's picture ----

TEST(TestPattern, MovesFromFrameToFrameAndKeepsThePaddingClear) {
    const LONG width = 33, height = 24;  // a padded row: 99 bytes of pixels, stride 100
    const std::vector<BYTE> a = PatternFrame(width, height, 0), b = PatternFrame(width, height, 1);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, PatternFrame(width, height, 0));
    for (LONG y = 0; y < height; ++y) EXPECT_EQ(a[y * 100 + 99], 0) << "padding of row " << y;
    // Bottom-up: the last row in memory is the top of the picture, inside the colour bars
    // (the first bar is grey-white, 191), the first row is the dark end of the grey ramp.
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[(height - 1) * 100 + 3 * (width - 1)], 191);  // the blue bar at the top right
    EXPECT_EQ(a[(height - 1) * 100 + 3 * (width - 1) + 2], 0);
}

// ---- the AVI writer ----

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
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<BYTE>(i + 1);  // padding too
    for (bool topDown : {false, true}) {
        const std::wstring path = folder.File(topDown ? L"top-down.avi" : L"bottom-up.avi");
        host::AviWriter avi(path);
        std::wstring error;
        ASSERT_EQ(avi.Open(SmallFormat(topDown), &error), S_OK);
        ASSERT_EQ(avi.WriteFrame(frame.data(), &error), S_OK);
        ASSERT_EQ(avi.Finish(&error), S_OK);
        Video video;
        ASSERT_TRUE(ReadAvi(path, &video));
        ASSERT_EQ(video.frames.size(), 1u);
        ASSERT_EQ(video.frames[0].size(), 48u);
        EXPECT_EQ(video.height, 3);
        for (int row = 0; row < 3; ++row) {
            const int from = topDown ? 2 - row : row;
            for (int b = 0; b < 16; ++b)
                EXPECT_EQ(video.frames[0][row * 16 + b], b < 15 ? frame[from * 16 + b] : 0)
                    << (topDown ? "top-down" : "bottom-up") << ", row " << row << ", byte " << b;
        }
    }
}

TEST(AviWriter, RefusesToGrowPastItsLimitAndLeavesNothing) {
    ComScope com;
    ScratchFolder folder;
    {
        host::AviWriter avi(folder.File(L"full.avi"), 2 * 48);
        std::wstring error;
        ASSERT_EQ(avi.Open(SmallFormat(false), &error), S_OK);
        const std::vector<BYTE> frame(48, 5);
        EXPECT_EQ(avi.WriteFrame(frame.data(), &error), S_OK);
        EXPECT_EQ(avi.WriteFrame(frame.data(), &error), S_OK);
        EXPECT_TRUE(FAILED(avi.WriteFrame(frame.data(), &error)));
        EXPECT_NE(error.find(L"frame 3 would take"), std::wstring::npos);
        EXPECT_EQ(avi.FramesWritten(), 2);
        EXPECT_EQ(folder.Files(), std::vector<std::wstring>{L"full.avi.partial"});
    }
    EXPECT_TRUE(folder.Files().empty()) << "an unfinished writer left its file";
}

// ---- kfhost.exe as a user runs it ----

TEST(Kfhost, HelpDescribesTheCommand) {
    ScratchFolder folder;
    const ProcessResult r = RunKfhost({L"--help"}, folder.Path());
    EXPECT_EQ(r.exit, 0);
    EXPECT_NE(r.out.find("Usage: kfhost"), std::string::npos);
    EXPECT_NE(r.out.find("Exit status"), std::string::npos);
    EXPECT_TRUE(folder.Files().empty());
}

struct BadRun {
    const char* name;
    std::vector<std::wstring> args;  // "@" stands for the scratch folder
    int exit;
    const char* message;
};

// Every failure: its message, its status, no file left in the folder but the inputs, and the
// inputs as they were.
TEST(Kfhost, BadInputGetsAClearErrorAndLeavesNothingBehind) {
    ScratchFolder folder;
    Video rgb24{8, 4, 24, BI_RGB, {std::vector<BYTE>(96, 7), std::vector<BYTE>(96, 9)}};
    Video rgb32{8, 4, 32, BI_RGB, {std::vector<BYTE>(128, 7)}};
    Video mjpg{8, 4, 24, mmioFOURCC('M', 'J', 'P', 'G'), {std::vector<BYTE>(64, 1)}};
    ASSERT_TRUE(WriteAvi(folder.File(L"good.avi"), rgb24));
    ASSERT_TRUE(WriteAvi(folder.File(L"rgb32.avi"), rgb32));
    ASSERT_TRUE(WriteAvi(folder.File(L"mjpg.avi"), mjpg));
    WriteWholeFile(folder.File(L"notes.avi"), "this is a text file, not a video\n");
    WriteWholeFile(folder.File(L"kept.avi"), "the output of an earlier run\n");
    CreateDirectoryW(folder.File(L"clips.avi").c_str(), nullptr);
    CreateDirectoryW(folder.File(L"c-frame2.png").c_str(), nullptr);
    const std::vector<std::wstring> inputs = folder.Files();
    std::vector<std::vector<BYTE>> before;
    for (const std::wstring& name : inputs) before.push_back(ReadWholeFile(folder.File(name)));

    const BadRun runs[] = {
        {"unknown option", {L"--fast"}, 2, "unknown option --fast"},
        {"missing file", {L"missing.avi"}, 3, "cannot read missing.avi"},
        {"folder", {L"clips.avi"}, 3, "clips.avi is a folder"},
        {"not an AVI", {L"notes.avi"}, 3, "notes.avi is not an AVI file"},
        {"32-bit RGB", {L"rgb32.avi"}, 4, "the video is uncompressed 32-bit RGB, not uncompressed RGB24"},
        {"MJPG", {L"mjpg.avi"}, 4, "the video is MJPG, not uncompressed RGB24"},
        {"output over input", {L"good.avi", L"-o", L"GOOD.avi"}, 2, "would overwrite the input"},
        {"output is a folder", {L"--filters", L"none", L"--frames", L"2", L"-o", L"clips.avi"}, 2, "the output clips.avi is a folder"},
        {"snapshot is a folder", {L"--filters", L"none", L"--frames", L"2", L"-o", L"c.avi"}, 2, "the snapshot c-frame2.png is a folder"},
        {"too long for one AVI file", {L"--filters", L"none", L"--frames", L"3000"}, 1,
         "3000 frames of 720x480 are more than one AVI file written with the AVI file services can hold"},
        {"earlier output kept", {L"mjpg.avi", L"-o", L"kept.avi"}, 4, "the video is MJPG"},
        {"no such output folder", {L"--filters", L"none", L"--frames", L"2", L"-o", L"nowhere\\out.avi"}, 1,
         "cannot create"},
        {"snapshot past the end", {L"--filters", L"none", L"--frames", L"3", L"--snapshots", L"4"}, 2,
         "frame 4 is past the end (the video has 3 frames)"},
    };
    for (const BadRun& run : runs) {
        const ProcessResult r = RunKfhost(run.args, folder.Path());
        EXPECT_EQ(r.exit, run.exit) << run.name << ": " << r.err;
        EXPECT_NE(r.err.find(run.message), std::string::npos) << run.name << ": expected \"" << run.message
                                                              << "\" in: " << r.err;
        EXPECT_EQ(folder.Files(), inputs) << run.name << " left a file behind";
    }
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(ReadWholeFile(folder.File(inputs[i])), before[i]) << "input changed";
}

TEST(Kfhost, AnUnregisteredModuleIsNamed) {
    ComScope com;
    kf::ComPtr<IUnknown> probe;
    const HRESULT hr = CoCreateInstance(CLSID_FlipFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, probe.PutVoid());
    if (hr != REGDB_E_CLASSNOTREG) GTEST_SKIP() << "the flip filter is registered in this prefix";
    ScratchFolder folder;
    const ProcessResult r = RunKfhost({L"--filters", L"flip", L"--frames", L"2"}, folder.Path());
    EXPECT_EQ(r.exit, 5);
    EXPECT_NE(r.err.find("the flip filter (flip.ax) is not registered: register it with regsvr32 flip.ax"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(folder.Files().empty());
}

// The clip through source and sink alone: the AVI holds exactly the pattern's frames, and
// each PNG exactly its frame.
TEST(Kfhost, BuiltInClipReachesTheFilesUnchanged) {
    ComScope com;
    ScratchFolder folder;
    const ProcessResult r = RunKfhost({L"--filters", L"none", L"--frames", L"12", L"-o", L"clip.avi"}, folder.Path());
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("12 frames of 720x480"), std::string::npos) << r.out;
    const std::vector<std::wstring> expected{L"clip-frame1.png", L"clip-frame12.png", L"clip-frame6.png", L"clip.avi"};
    EXPECT_EQ(folder.Files(), expected);

    Video video;
    ASSERT_TRUE(ReadAvi(folder.File(L"clip.avi"), &video));
    EXPECT_EQ(video.width, 720);
    EXPECT_EQ(video.height, 480);
    EXPECT_EQ(video.bitCount, 24);
    ASSERT_EQ(video.frames.size(), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(video.frames[i], PatternFrame(720, 480, i)) << "frame " << i + 1;
    for (int number : {1, 6, 12}) {
        LONG w = 0, h = 0;
        std::vector<BYTE> png;
        ASSERT_TRUE(ReadPng(folder.File(L"clip-frame" + std::to_wstring(number) + L".png"), &w, &h, &png));
        EXPECT_EQ(w, 720);
        EXPECT_EQ(h, 480);
        EXPECT_EQ(png, PatternFrame(720, 480, number - 1)) << "snapshot of frame " << number;
    }
}

// An RGB24 AVI file through the system's file source and AVI splitter, with padded rows.
TEST(Kfhost, Rgb24FileReachesTheOutputUnchanged) {
    ComScope com;
    ScratchFolder folder;
    Video input{33, 10, 24, BI_RGB, {}};
    for (int i = 0; i < 5; ++i) input.frames.push_back(PatternFrame(33, 10, i * 2));
    ASSERT_TRUE(WriteAvi(folder.File(L"in.avi"), input));
    const ProcessResult r = RunKfhost({L"in.avi", L"--filters", L"none", L"--snapshots", L"2,last"}, folder.Path());
    if (r.exit == 1 && r.err.find("needs GStreamer") != std::string::npos)
        GTEST_SKIP() << "the system's AVI splitter does not run here: " << r.err;
    ASSERT_EQ(r.exit, 0) << r.err;
    Video output;
    ASSERT_TRUE(ReadAvi(folder.File(L"in-processed.avi"), &output));
    EXPECT_EQ(output.width, 33);
    EXPECT_EQ(output.height, 10);
    ASSERT_EQ(output.frames.size(), input.frames.size());
    // Padding included: the splitter's padding bytes are not ours, the file's are cleared.
    for (size_t i = 0; i < input.frames.size(); ++i) EXPECT_TRUE(output.frames[i] == input.frames[i]) << "frame " << i + 1;
    for (int number : {2, 5}) {
        LONG w = 0, h = 0;
        std::vector<BYTE> png;
        ASSERT_TRUE(ReadPng(folder.File(L"in-processed-frame" + std::to_wstring(number) + L".png"), &w, &h, &png));
        EXPECT_EQ(png, input.frames[number - 1]) << "snapshot of frame " << number;
    }
}

}  // namespace
