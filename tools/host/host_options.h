// The host's command line: what to read, which filters to chain in which order and mode, where
// to write, which frames to snapshot. Parsing only; nothing here touches a file or COM.
#pragma once
#include <windows.h>
#include <strmif.h>
#include <string>
#include <vector>

#include "failure.h"

namespace host {

enum class FilterKind { Stamp, Flip };

struct FilterStep {
    FilterKind kind;
    LONG mode;
};

// A snapshot request: a frame number from 1, or one of the three named positions.
struct SnapshotPick {
    enum Kind { Number, First, Middle, Last } kind;
    LONG number;  // for Number
};

// What the output's name says it is: kfhost's own AVI (a file or, "-", the standard output), or
// a container that FFmpeg encodes (scripts/kfhost; kfhost.exe itself refuses those names).
enum class OutputKind { Avi, Stream, Mp4, Matroska, QuickTime, WebM };

struct HostOptions {
    std::wstring input;   // empty: the built-in clip; "-": the standard input (IsStreamInput)
    std::wstring output;  // the AVI file to write; "-": the standard output (IsStream)
    OutputKind outputKind = OutputKind::Avi;
    std::wstring snapshotName;  // --snapshot-name: the PNG files' names start with it
    std::vector<FilterStep> chain;
    std::vector<SnapshotPick> snapshots;
    LONG clipFrames = 90;
    bool clip = false;            // --clip: the built-in clip
    bool overwrite = false;       // -y: an existing output may be replaced
    bool acceptPartial = false;   // a cut-short input is written as far as it goes
    bool keepAudio = true;        // --no-audio clears it
    bool autorotate = true;       // --no-autorotate clears it: frames stay as stored
    bool keepTiming = false;      // --keep-timing: with -o -, a variable rate kept on a fine tick
    int videoStream = 0;          // --video-stream N: the N-th video stream (here from 0)
    REFERENCE_TIME start = 0;     // --start, 100 ns units
    REFERENCE_TIME duration = 0;  // --duration; 0: to the end
    bool quiet = false;
    REFERENCE_TIME progressEvery = 50000000;  // --progress-every: between lines to a pipe or file
    bool progressInPlace = false;             // rewrite the line in place (\r) into a pipe too: a terminal is behind it
    bool help = false;
    bool version = false;
    bool plan = false;            // --plan: print what the command line asks for, run nothing
    bool systemDecoders = false;  // --system-decoders: the system's splitters and decoders read the input
    int audioStream = 0;          // --audio-stream N: the N-th audio stream (here from 0)
    LONG inputLength = 0;         // --input-length N: the frames a stream on the standard input is expected to hold
    std::wstring crf, preset;     // the encoder's settings (scripts/kfhost); empty: its defaults
    std::wstring warning;         // a doubt about the command line worth telling the user
    // The options as given, each as its canonical name and value (empty for a flag), in order;
    // --plan sorts them by the stage of the run that takes them.
    std::vector<std::pair<std::wstring, std::wstring>> given;
};

// -o -: the AVI goes to the standard output, as a stream for a program reading a pipe.
inline bool IsStream(const HostOptions& o) { return o.output == L"-"; }
// -i - (or the input "-"): the input is an AVI stream on the standard input, as kfhost writes
// for -o - (FFmpeg writes it so from any input: scripts/kfhost).
inline bool IsStreamInput(const HostOptions& o) { return o.input == L"-"; }
// An output that FFmpeg encodes: .mp4, .mkv, .mov or .webm.
inline bool IsEncoded(const HostOptions& o) {
    return o.outputKind != OutputKind::Avi && o.outputKind != OutputKind::Stream;
}

// Parses argv[1..argc-1]; a failure (ExitUsage) says why in one line.
Expected<HostOptions> ParseArguments(int argc, const wchar_t* const* argv);

// What the command line asks for, for the scripts that run kfhost (kfhost --plan ARGS): records
// "key=value", each ended by a NUL, so that any file name passes whole.
std::wstring PlanText(const HostOptions& options);

std::wstring UsageText();
std::wstring VersionText();

// A time as the command line gives it: seconds ("12", "1.5") or [[HH:]MM:]SS[.frac].
bool ParseTime(const std::wstring& text, REFERENCE_TIME* time);

// Mode names as the command line spells them; nullptr for a value that has none.
const wchar_t* StampModeName(LONG mode);
const wchar_t* FlipModeName(LONG mode);
const wchar_t* FilterName(FilterKind kind);  // "stamp" or "flip"

// The default output name for an input ("clip-processed.avi" for the built-in clip): the
// input's file name without extension plus "-processed.avi", in the current directory.
std::wstring DefaultOutputFor(const std::wstring& input);

}  // namespace host
