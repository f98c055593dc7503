// Command-line parsing for the host: one table per filter maps mode names to the modes of the
// public headers, so the usage text and the parser cannot disagree.
#include "host_options.h"

#include "flip_mode.h"
#include "stamp_mode.h"
#include "kf_version.h"

#include <cwctype>

namespace host {
namespace {

// One row of a mode table. The same rows serve both directions: ModeOf goes from the typed name to
// the number, NameOf from the number back to the name.
struct ModeName {
    const wchar_t* name;
    LONG mode;
};

// Row order is the order in which the usage text and the error messages list the names. Lookups
// stop at the first match, so both names and numbers must stay unique within a table.
const ModeName kStampModes[] = {
    {L"frames", StampFrameCount}, {L"clock30drop", StampClock30Drop}, {L"clock30", StampClock30},
    {L"feet72", StampFeet72},     {L"feet80", StampFeet80},           {L"feet40", StampFeet40},
    {L"clock24", StampClock24},   {L"clock18", StampClock18},
};
const ModeName kFlipModes[] = {
    {L"mirror", FlipMirror},
    {L"vertical", FlipVertical},
    {L"halfturn", FlipHalfTurn},
    {L"fields-vertical", FlipFieldsVertical},
    {L"fields-halfturn", FlipFieldsHalfTurn},
};
// The usage text has the default's name typed in by hand ("default: feet72", and "default: mirror"
// for the flip filter), so a change to either constant has to be made there as well.
const LONG kDefaultStampMode = StampFeet72;
const LONG kDefaultFlipMode = FlipMirror;
// At 30 frames a second this is about 3333 seconds, some 55 minutes of clip. ParseCount reads nine
// digits at most, so a limit passed to it cannot usefully exceed 999999999.
const LONG kMaxClipFrames = 100000;

template <size_t N>
const wchar_t* NameOf(const ModeName (&table)[N], LONG mode) {
    for (const ModeName& m : table)
        if (m.mode == mode) return m.name;
    // A number that is in no row gives null, and StampModeName and FlipModeName pass that on, so
    // their callers must be ready for it.
    return nullptr;
}

template <size_t N>
bool ModeOf(const ModeName (&table)[N], const std::wstring& name, LONG* mode) {
    // The match is exact, case included. On failure *mode is left alone, so the default already
    // stored there survives.
    for (const ModeName& m : table)
        if (name == m.name) {
            *mode = m.mode;
            return true;
        }
    return false;
}

template <size_t N>
std::wstring NameList(const ModeName (&table)[N]) {
    std::wstring list;
    for (const ModeName& m : table) {
        if (!list.empty()) list += L", ";
        list += m.name;
    }
    return list;
}

// Empty parts are kept, so the callers can refuse them: "stamp," gives "stamp" and "", and an
// empty text gives one empty part. The result therefore has at least one element.
std::vector<std::wstring> SplitCommas(const std::wstring& text) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(L',', start);
        parts.push_back(text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
        if (comma == std::wstring::npos) return parts;
        start = comma + 1;
    }
}

// A whole decimal number in [1, max]; no sign, no trailing text.
bool ParseCount(const std::wstring& text, LONG max, LONG* value) {
    // Nine digits give at most 999999999, which fits a LONG, so the multiplication below cannot
    // overflow and max can be checked once at the end. Leading zeros count as digits: "0000000001"
    // has ten and is refused.
    if (text.empty() || text.size() > 9) return false;
    LONG v = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        v = v * 10 + (c - L'0');
    }
    if (v < 1 || v > max) return false;
    *value = v;
    return true;
}

Failure Usage(std::wstring text) { return {ExitUsage, E_INVALIDARG, std::move(text)}; }

// The order of the names is kept, since it becomes the order of the chain. Clearing first drops
// the default pair and whatever an earlier --filters had set. "none" works only on its own: in
// "none,stamp" it is an unknown filter.
Status ParseFilters(const std::wstring& text, std::vector<FilterKind>* kinds) {
    kinds->clear();
    if (text == L"none") return {};
    for (const std::wstring& part : SplitCommas(text)) {
        FilterKind kind;
        if (part == L"stamp") kind = FilterKind::Stamp;
        else if (part == L"flip") kind = FilterKind::Flip;
        else
            return Usage(L"--filters: unknown filter \"" + part +
                         L"\" (use stamp, flip, both in either order, or none)");
        // Each filter may appear once, so this list never grows beyond two entries;
        // "stamp,flip,stamp" fails at its third part.
        for (FilterKind k : *kinds)
            if (k == kind) return Usage(L"--filters: " + part + L" is named twice");
        kinds->push_back(kind);
    }
    return {};
}

// The list replaces the default picks, and "none" leaves it empty. Picks stay in the order typed,
// and a repeated one is kept twice.
Status ParseSnapshots(const std::wstring& text, std::vector<SnapshotPick>* picks) {
    picks->clear();
    if (text == L"none") return {};
    for (const std::wstring& part : SplitCommas(text)) {
        // Starts as a numbered pick. The three words only change the kind and leave the number at
        // 0, while anything else must parse as a number from 1 to 214748364.
        SnapshotPick pick{SnapshotPick::Number, 0};
        if (part == L"first") pick.kind = SnapshotPick::First;
        else if (part == L"middle") pick.kind = SnapshotPick::Middle;
        else if (part == L"last") pick.kind = SnapshotPick::Last;
        else if (!ParseCount(part, 0x7fffffff / 10, &pick.number))
            return Usage(L"--snapshots: \"" + part + L"\" is not first, middle, last or a frame number from 1");
        picks->push_back(pick);
    }
    return {};
}

// The command line as it is read: the options so far, and what is settled only at the end.
struct Parse {
    // The filters and their modes stay outside the options until all arguments are read, because
    // --stamp-mode may come before or after --filters. ParseArguments then joins them into the
    // chain.
    HostOptions o;
    std::vector<FilterKind> kinds{FilterKind::Stamp, FilterKind::Flip};
    LONG stampMode = kDefaultStampMode, flipMode = kDefaultFlipMode;
    // These tell a typed value from a default that happens to be equal. A default mode for a
    // filter that is left out is harmless, but a typed one is an error.
    bool stampModeGiven = false, flipModeGiven = false, framesGiven = false, snapshotsGiven = false;
};

using Apply = Status (*)(Parse& p, const std::wstring& name, const std::wstring& value);

// One option: its names, and either the flag it sets (to flagValue) or, for an option that
// takes a value, what it does with the value.
struct OptionRow {
    // A row fills in either flag or apply and leaves the other null. TakeOption looks only at
    // apply to tell the two sorts apart, so a row with both null would make it write through a
    // null member pointer.
    const wchar_t* shortName;  // nullptr: none
    const wchar_t* longName;
    bool HostOptions::*flag;
    bool flagValue;
    Apply apply;
};

// Serves three options and picks the field by the name as typed. That works because none of the
// three has a short name; with one, the comparisons below would send its value to progressEvery.
Status ApplyTime(Parse& p, const std::wstring& name, const std::wstring& v) {
    REFERENCE_TIME t = 0;
    // Only --start may be zero, meaning the beginning of the input. A zero duration or progress
    // interval is refused here.
    if (!ParseTime(v, &t) || (name != L"--start" && t <= 0))
        return Usage(name + L": \"" + v + L"\" is not a time (seconds, such as 90 or 1.5, or [HH:]MM:SS[.frac])");
    (name == L"--start" ? p.o.start : name == L"--duration" ? p.o.duration : p.o.progressEvery) = t;
    return {};
}

// A lone "-" is accepted as it stands and is recognised later as the standard output. When the
// option is repeated, the last name wins.
Status ApplyOutput(Parse& p, const std::wstring& name, const std::wstring& v) {
    if (v.empty()) return Usage(name + L" needs a file name");
    p.o.output = v;
    return {};
}

Status ApplyFilters(Parse& p, const std::wstring&, const std::wstring& v) { return ParseFilters(v, &p.kinds); }
Status ApplySnapshots(Parse& p, const std::wstring&, const std::wstring& v) {
    // Needed for -o -, where the default picks are dropped silently but picks the user asked for
    // are an error unless --snapshot-name is given.
    p.snapshotsGiven = true;
    return ParseSnapshots(v, &p.o.snapshots);
}

// The name is a stem to which -frameN.png is added, so "-", which means a standard stream for -i
// and -o, has no use here.
Status ApplySnapshotName(Parse& p, const std::wstring& name, const std::wstring& v) {
    if (v.empty() || v == L"-") return Usage(name + L" needs a file name");
    p.o.snapshotName = v;
    return {};
}

template <size_t N>
Status ApplyMode(const ModeName (&table)[N], const std::wstring& name, const std::wstring& v, LONG* mode, bool* given) {
    // The message lists the names from the same table that was searched. The given flag is set
    // only after a match.
    if (!ModeOf(table, v, mode)) return Usage(name + L": unknown mode \"" + v + L"\" (use " + NameList(table) + L")");
    *given = true;
    return {};
}

Status ApplyStampMode(Parse& p, const std::wstring& name, const std::wstring& v) {
    return ApplyMode(kStampModes, name, v, &p.stampMode, &p.stampModeGiven);
}

Status ApplyFlipMode(Parse& p, const std::wstring& name, const std::wstring& v) {
    return ApplyMode(kFlipModes, name, v, &p.flipMode, &p.flipModeGiven);
}

// Giving a length also selects the built-in clip: ParseArguments turns clip on from framesGiven,
// so --clip need not be typed too.
Status ApplyFrames(Parse& p, const std::wstring&, const std::wstring& v) {
    if (!ParseCount(v, kMaxClipFrames, &p.o.clipFrames))
        return Usage(L"--frames: \"" + v + L"\" is not a number of frames from 1 to " +
                     std::to_wstring(kMaxClipFrames));
    p.framesGiven = true;
    return {};
}

Status ApplyVideoStream(Parse& p, const std::wstring& name, const std::wstring& v) {
    LONG n = 0;
    if (!ParseCount(v, 64, &n)) return Usage(name + L": \"" + v + L"\" is not a stream number from 1 to 64");
    // Streams are counted from 1 on the command line and from 0 in the options: "1" is stored as
    // 0. PlanText adds the one back.
    p.o.videoStream = n - 1;
    return {};
}

// A name that is not an option: the input.
Status TakeInput(Parse& p, const std::wstring& arg) {
    // Both a bare name and -i end up here, so "-i a.avi b.avi" is refused as two inputs. An empty
    // string stands for "no input yet", which is why an empty argument must not be stored.
    if (!p.o.input.empty()) return Usage(L"more than one input file given: " + p.o.input + L" and " + arg);
    if (arg.empty()) return Usage(L"the input file name is empty");
    p.o.input = arg;
    return {};
}

Status ApplyAudioStream(Parse& p, const std::wstring& name, const std::wstring& v) {
    LONG n = 0;
    if (!ParseCount(v, 64, &n)) return Usage(name + L": \"" + v + L"\" is not a stream number from 1 to 64");
    p.o.audioStream = n - 1;
    return {};
}

// The count is only an expectation about a stream. Its limit, 214748364, is the one a snapshot
// number has.
Status ApplyInputLength(Parse& p, const std::wstring& name, const std::wstring& v) {
    if (!ParseCount(v, 0x7fffffff / 10, &p.o.inputLength))
        return Usage(name + L": \"" + v + L"\" is not a number of frames");
    return {};
}

Status ApplyInput(Parse& p, const std::wstring& name, const std::wstring& v) {
    // Tested before TakeInput so that the message can name the option. A "-" passes through as an
    // ordinary name and is told apart later.
    if (v.empty()) return Usage(name + L" needs a file name, or - for the standard input");
    return TakeInput(p, v);
}

// The encoder's settings are checked once the output says which encoder it is (CheckEncoder).
Status ApplyEncoderSetting(Parse& p, const std::wstring& name, const std::wstring& v) {
    (name == L"--crf" ? p.o.crf : p.o.preset) = v;
    return {};
}

// The parser knows an option only through its row here. A new option also needs a decision on the
// lists in ReadsTheInput and TakenByTheScript: in neither, PlanText hands it on as a filter_arg.
// Rows that share a field, such as -y and -n, override each other, and the last one typed wins.
const OptionRow kOptions[] = {
    {L"-i", L"--input", nullptr, false, ApplyInput},
    {nullptr, L"--plan", &HostOptions::plan, true, nullptr},
    {nullptr, L"--system-decoders", &HostOptions::systemDecoders, true, nullptr},
    {nullptr, L"--audio-stream", nullptr, false, ApplyAudioStream},
    {nullptr, L"--input-length", nullptr, false, ApplyInputLength},
    {nullptr, L"--crf", nullptr, false, ApplyEncoderSetting},
    {nullptr, L"--preset", nullptr, false, ApplyEncoderSetting},
    {L"-h", L"--help", &HostOptions::help, true, nullptr},
    {nullptr, L"--version", &HostOptions::version, true, nullptr},
    {L"-y", L"--overwrite", &HostOptions::overwrite, true, nullptr},
    {L"-n", L"--no-overwrite", &HostOptions::overwrite, false, nullptr},
    {nullptr, L"--accept-partial", &HostOptions::acceptPartial, true, nullptr},
    {nullptr, L"--no-audio", &HostOptions::keepAudio, false, nullptr},
    {nullptr, L"--no-autorotate", &HostOptions::autorotate, false, nullptr},
    {nullptr, L"--keep-timing", &HostOptions::keepTiming, true, nullptr},
    {nullptr, L"--video-stream", nullptr, false, ApplyVideoStream},
    {nullptr, L"--clip", &HostOptions::clip, true, nullptr},
    {L"-q", L"--quiet", &HostOptions::quiet, true, nullptr},
    {nullptr, L"--start", nullptr, false, ApplyTime},
    {nullptr, L"--duration", nullptr, false, ApplyTime},
    {nullptr, L"--progress-every", nullptr, false, ApplyTime},
    {nullptr, L"--progress-in-place", &HostOptions::progressInPlace, true, nullptr},
    {L"-o", L"--output", nullptr, false, ApplyOutput},
    {nullptr, L"--filters", nullptr, false, ApplyFilters},
    {nullptr, L"--stamp-mode", nullptr, false, ApplyStampMode},
    {nullptr, L"--flip-mode", nullptr, false, ApplyFlipMode},
    {nullptr, L"--snapshots", nullptr, false, ApplySnapshots},
    {nullptr, L"--snapshot-name", nullptr, false, ApplySnapshotName},
    {nullptr, L"--frames", nullptr, false, ApplyFrames},
};

// Names must match in full: there are no abbreviations, and short options cannot be run together
// as in "-qy". The pointer is into the constant table, so it stays valid for the whole run.
const OptionRow* FindOption(const std::wstring& name) {
    for (const OptionRow& option : kOptions)
        if (name == option.longName || (option.shortName && name == option.shortName)) return &option;
    return nullptr;
}


// The option at argv[*i], with its value ("--name value" or "--name=value"); *i moves past
// what it used.
Status TakeOption(Parse& p, int argc, const wchar_t* const* argv, int* i) {
    const std::wstring arg = argv[*i];
    std::wstring name = arg, value;
    // rfind from position 0 tests only whether the argument begins with "--", so "=" splits long
    // options alone. The first "=" counts: "--output=a=b.avi" gives the value "a=b.avi", while
    // "-o=x" is looked up whole and not found.
    const size_t eq = arg.rfind(L"--", 0) == 0 ? arg.find(L'=') : std::wstring::npos;
    const bool inlineValue = eq != std::wstring::npos;
    if (inlineValue) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
    }
    const OptionRow* option = FindOption(name);
    if (inlineValue && (!option || !option->apply)) return Usage(name + L" takes no value");
    if (!option) return Usage(L"unknown option " + arg);
    if (!option->apply) {
        p.o.*option->flag = option->flagValue;
        // The long name is recorded whichever spelling was typed, so code that scans the list need
        // only compare long names: "-y" is recorded as "--overwrite".
        p.o.given.emplace_back(option->longName, std::wstring());
        return {};
    }
    if (!inlineValue) {
        if (*i + 1 >= argc) return Usage(name + L" needs a value");
        // The next argument is taken whatever it looks like, which is what lets "-o -" and "-i -"
        // work. It also means that "-o -y" names a file "-y".
        value = argv[++*i];
    }
    p.o.given.emplace_back(option->longName, value);
    // The handler gets the name as typed, so its messages quote what the user wrote, while the
    // record above has the long name.
    return option->apply(p, name, value);
}

// What holds only for the command line as a whole.
Status CheckTogether(const Parse& p) {
    const auto inChain = [&](FilterKind kind) {
        for (FilterKind k : p.kinds)
            if (k == kind) return true;
        return false;
    };
    if (p.stampModeGiven && !inChain(FilterKind::Stamp))
        return Usage(L"--stamp-mode is given but --filters leaves the stamp filter out");
    if (p.flipModeGiven && !inChain(FilterKind::Flip))
        return Usage(L"--flip-mode is given but --filters leaves the flip filter out");
    if (p.framesGiven && !p.o.input.empty())
        return Usage(L"--frames sets the length of the built-in clip and cannot be used with an input file");
    if (p.o.clip && !p.o.input.empty()) return Usage(L"--clip and an input file " + p.o.input + L" are both given");
    // --frames counts as asking for the clip. Both flags are tested because ParseArguments sets
    // clip from framesGiven only after this check has passed.
    if (!p.o.clip && !p.framesGiven && p.o.input.empty())
        return Usage(L"no input file given (--clip runs the built-in test clip)");
    return {};
}

// The output is an AVI file whatever its name: a name that says otherwise would mislead
// whoever opens it. Another container's name is refused; any other name is warned of.
Status CheckOutputName(HostOptions& o) {
    if (IsStream(o)) o.outputKind = OutputKind::Stream;
    // An empty name is replaced later by one ending in -processed.avi, and a stream has no name,
    // so neither needs checking.
    if (o.output.empty() || IsStream(o)) return {};
    const size_t slash = o.output.find_last_of(L"\\/");
    const size_t dot = o.output.find_last_of(L'.');
    // The dot must come after the last slash, or a dot in a folder's name would pass for an
    // extension: in "out.mp4\clip" there is none. A name ending in a dot has an empty one.
    const std::wstring ext = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)
                                 ? o.output.substr(dot + 1)
                                 : std::wstring();
    std::wstring lower;
    for (wchar_t c : ext) lower += static_cast<wchar_t>(towlower(c));
    // The four extensions of kEncoded are in this list too. They pass only when a plan is asked
    // for, by the early return below; in a real run they are refused like the others.
    static const wchar_t* const kOtherContainers[] = {L"mp4", L"m4v", L"mov",  L"mkv", L"webm", L"wmv", L"asf", L"flv",
                                                      L"ts",  L"mts", L"m2ts", L"mpg", L"mpeg", L"ogv", L"3gp", L"gif"};
    struct Encoded {
        const wchar_t* extension;
        OutputKind kind;
    };
    static const Encoded kEncoded[] = {{L"mp4", OutputKind::Mp4},
                                       {L"mkv", OutputKind::Matroska},
                                       {L"mov", OutputKind::QuickTime},
                                       {L"webm", OutputKind::WebM}};
    // The kind is set before the decision to accept or refuse, because IsEncoded and CheckEncoder
    // need to know it.
    for (const Encoded& e : kEncoded)
        if (lower == e.extension) o.outputKind = e.kind;
    // scripts/kfhost has FFmpeg encode those; kfhost itself writes AVI only.
    if (o.plan && IsEncoded(o)) return {};
    for (const wchar_t* other : kOtherContainers)
        if (lower == other)
            return Usage(L"-o " + o.output +
                         L": kfhost writes AVI files only; name the output .avi, or let FFmpeg encode "
                         L"it: kfhost ... -o - | ffmpeg -i - " +
                         o.output + L" (scripts/kfhost does that itself)");
    // Not an error: the text is stored and the run goes on. A name without an extension gets it as
    // well, while "clip.AVI" does not, since the comparison is in lower case.
    if (lower != L"avi")
        o.warning = L"the output " + o.output + L" will be an AVI file (its name does not end in .avi)";
    return {};
}

// --crf and --preset: for an encoded output only, in the encoder's range (VP9's quality runs
// to 63, H.264's to 51; the speed is named as x264 names it, and mapped onto VP9's).
Status CheckEncoder(const HostOptions& o) {
    if (o.crf.empty() && o.preset.empty()) return {};
    if (!IsEncoded(o)) return Usage(L"--crf and --preset are for outputs named .mp4, .mkv, .mov or .webm");
    // The limit depends on outputKind, so CheckOutputName must have run before this.
    const LONG maxCrf = o.outputKind == OutputKind::WebM ? 63 : 51;
    LONG crf = 0;
    // ParseCount starts at 1, so zero is let through by its exact text; "00" is refused. The
    // parsed number serves only this check, and the options keep the text as typed.
    if (!o.crf.empty() && o.crf != L"0" && !ParseCount(o.crf, maxCrf, &crf))
        return Usage(L"--crf: \"" + o.crf + L"\" is not a number from 0 to " + std::to_wstring(maxCrf));
    static const wchar_t* const kPresets[] = {L"ultrafast", L"superfast", L"veryfast", L"faster",  L"fast",
                                              L"medium",    L"slow",      L"slower",   L"veryslow"};
    if (o.preset.empty()) return {};
    // The list for the message is built during the search, so it is complete only when no preset
    // matched, which is the one case that uses it.
    std::wstring list;
    for (const wchar_t* preset : kPresets) {
        if (o.preset == preset) return {};
        list += L" ";
        list += preset;
    }
    return Usage(L"--preset: unknown preset \"" + o.preset + L"\" (use" + list + L")");
}

}  // namespace

const wchar_t* StampModeName(LONG mode) { return NameOf(kStampModes, mode); }
const wchar_t* FlipModeName(LONG mode) { return NameOf(kFlipModes, mode); }
// Whatever is not the stamp filter is called flip, so a further kind would need its own case here.
const wchar_t* FilterName(FilterKind kind) { return kind == FilterKind::Stamp ? L"stamp" : L"flip"; }

std::wstring DefaultOutputFor(const std::wstring& input) {
    if (input.empty()) return L"clip-processed.avi";
    // The folder is cut off so that the output lands in the current directory. The colon covers a
    // drive without a slash: "C:trip.mp4" gives "trip-processed.avi".
    const size_t slash = input.find_last_of(L"\\/:");
    std::wstring name = slash == std::wstring::npos ? input : input.substr(slash + 1);
    const size_t dot = name.find_last_of(L'.');
    // Only the last extension goes: "trip.day1.mp4" becomes "trip.day1-processed.avi". A dot in
    // first place belongs to the name, so ".mp4" is kept whole instead of leaving nothing.
    if (dot != std::wstring::npos && dot > 0) name.erase(dot);
    return name + L"-processed.avi";
}

std::wstring UsageText() {
    return L"Usage: kfhost [options] INPUT\n"
           L"       kfhost [options] --clip\n"
           L"\n"
           L"Runs a video through the stamp filter (korvane.ax) and the flip filter (flip.ax) in a\n"
           L"DirectShow graph and writes the processed frames to an AVI file and PNG snapshots.\n"
           L"INPUT is any video file the system can decode (AVI, MP4, MKV, ...: the system's graph\n"
           L"finds a decoder and hands the filters RGB24 frames). --clip uses a built-in test clip\n"
           L"instead (a moving test pattern, 720x480, 30 frames a second).\n"
           L"\n"
           L"Options:\n"
           L"  -i, --input FILE     the input, as when it is named alone; -i - reads an AVI stream\n"
           L"                       of RGB24 frames from the standard input, as kfhost writes for\n"
           L"                       -o - and FFmpeg writes from any video (scripts/kfhost runs\n"
           L"                       ffmpeg -i VIDEO -f avi - | kfhost -i - -o - | ffmpeg ...)\n"
           L"  --input-length N     with -i -: the frames the stream is expected to hold (for the\n"
           L"                       progress line and the middle snapshot)\n"
           L"  -o, --output FILE    the AVI file to write (default: the input's name with\n"
           L"                       -processed.avi, in the current directory; clip-processed.avi)\n"
           L"  -o -                 the AVI to the standard output, as a stream for a pipe:\n"
           L"                       kfhost in.mp4 -o - | ffmpeg -i - out.mp4 (no snapshots\n"
           L"                       unless --snapshot-name)\n"
           L"  -y, --overwrite      replace an existing output (without it an existing output\n"
           L"                       is never touched and the run stops with status 2)\n"
           L"  -n, --no-overwrite   never replace an existing output (the default)\n"
           L"  --filters LIST       the filters in graph order, comma separated: stamp,flip (the\n"
           L"                       default), flip,stamp, stamp, flip or none\n"
           L"  --stamp-mode MODE    " +
           NameList(kStampModes) +
           L"\n"
           L"                       (default: feet72)\n"
           L"  --flip-mode MODE     " +
           NameList(kFlipModes) +
           L"\n"
           L"                       (default: mirror)\n"
           L"  --snapshots LIST     frames to save as PNG files, comma separated: first, middle, last\n"
           L"                       or frame numbers from 1; none for no PNG (default:\n"
           L"                       first,middle,last). Each goes to OUTPUT-frameN.png.\n"
           L"  --snapshot-name NAME the snapshots go to NAME-frameN.png instead\n"
           L"  --start TIME         begin TIME into the input (seconds, or [HH:]MM:SS[.frac])\n"
           L"  --duration TIME      process only TIME of the input\n"
           L"  --no-audio           leave the input's audio out (it is kept by default, as PCM)\n"
           L"  --video-stream N     the input's N-th video stream (default: 1, the one players show)\n"
           L"  --audio-stream N     the input's N-th audio stream (scripts/kfhost; default: the one\n"
           L"                       the file marks default, else the first)\n"
           L"  --system-decoders    (scripts/kfhost) the system's splitters and decoders read the\n"
           L"                       input, as kfhost itself does with a file; by default FFmpeg does\n"
           L"  --crf N, --preset P  (scripts/kfhost) the encoder's quality and speed for outputs\n"
           L"                       named .mp4, .mkv, .mov or .webm\n"
           L"  --no-autorotate      keep the pictures as stored (by default a video the file says to\n"
           L"                       show turned is turned upright before the filters)\n"
           L"  --keep-timing        with -o -: a variable-rate input keeps every frame once, at its\n"
           L"                       own time to the millisecond (the stream runs at 1000 ticks a\n"
           L"                       second, the ticks between frames empty), for an encoder that\n"
           L"                       keeps the times (ffmpeg -fps_mode passthrough); a constant-rate\n"
           L"                       input is written as without it. Without it a variable rate\n"
           L"                       becomes the first rate, frames repeated or left out.\n"
           L"  --accept-partial     write what a cut-short input holds instead of failing\n"
           L"  --clip               the built-in clip instead of an input file\n"
           L"  --frames N           length of the built-in clip in frames (default: 90)\n"
           L"  -q, --quiet          no progress line and no summary\n"
           L"  --progress-every T   seconds between progress lines to a pipe or a file (default 5;\n"
           L"                       on a terminal the line is rewritten in place)\n"
           L"  --progress-in-place  rewrite the progress line in place (with \\r) into a pipe too, for\n"
           L"                       a program that passes the standard error on to a terminal\n"
           L"  --plan               print what the command line asks for (the input, the outputs,\n"
           L"                       the snapshots' name, the streams, the flags) as key=value\n"
           L"                       records, each ended by a NUL, and run nothing\n"
           L"  -h, --help           this text\n"
           L"  --version            the version\n"
           L"  --                   what follows is the input, even if it starts with -\n"
           L"\n"
           L"The filters are created by class identifier, so their modules must be registered\n"
           L"(regsvr32 korvane.ax, regsvr32 flip.ax). Each is told the video's width and height.\n"
           L"The output is an AVI 2.0 (OpenDML) file of uncompressed RGB24 frames and PCM audio.\n"
           L"\n"
           L"Exit status: 0 done; 1 failed while processing; 2 bad command line or an existing\n"
           L"output; 3 input missing, unreadable, damaged or not a video; 4 no decoder for the\n"
           L"video in this system; 5 a filter module is not registered; 6 the input holds fewer\n"
           L"frames than it promises (see --accept-partial); 7 the disk is full; 8 the reader of\n"
           L"the standard output (-o -) closed it before the end. On any failure no\n"
           L"output file is left under its final name, and an earlier output stays as it was.\n";
}

namespace {

// Seconds with the fraction to 100 ns: "40.0000000".
std::wstring SecondsText(REFERENCE_TIME t) {
    wchar_t text[40];
    // The fraction is padded to seven digits, or 5 units (500 ns) would read as ".5" rather than
    // ".0000005". The time must not be negative, since the remainder would then carry a sign of
    // its own. The longest result, 12 digits, a point and 7 more, fits the buffer easily.
    swprintf(text, 40, L"%lld.%07lld", static_cast<long long>(t / 10000000), static_cast<long long>(t % 10000000));
    return text;
}

// These words are values in the plan's records, so whatever reads the plan depends on their
// spelling. Avi leaves the switch and shares the final return, which gives every path a result.
const wchar_t* KindName(OutputKind kind) {
    switch (kind) {
        case OutputKind::Stream: return L"stream";
        case OutputKind::Mp4: return L"mp4";
        case OutputKind::Matroska: return L"mkv";
        case OutputKind::QuickTime: return L"mov";
        case OutputKind::WebM: return L"webm";
        case OutputKind::Avi: break;
    }
    return L"avi";
}

// Options that only the reading of a file takes: with --system-decoders (or the built-in
// clip) kfhost.exe does that itself; otherwise FFmpeg does, before the frames reach it.
bool ReadsTheInput(const std::wstring& name) {
    // Long names only, because that is how TakeOption records them.
    static const wchar_t* const kNames[] = {L"--start",         L"--duration",       L"--video-stream", L"--no-audio",
                                            L"--no-autorotate", L"--accept-partial", L"--clip",         L"--frames"};
    for (const wchar_t* n : kNames)
        if (name == n) return true;
    return false;
}

// Options the scripts give kfhost.exe themselves, or that are not kfhost.exe's at all.
bool TakenByTheScript(const std::wstring& name) {
    static const wchar_t* const kNames[] = {L"--input",         L"--output",          L"--plan",
                                            L"--crf",           L"--preset",          L"--input-length",
                                            L"--snapshot-name", L"--system-decoders", L"--audio-stream"};
    for (const wchar_t* n : kNames)
        if (name == n) return true;
    return false;
}

}  // namespace

// Expects options as ParseArguments returns them. After --help or --version these are unfinished:
// the output's name, for one, may still be empty.
std::wstring PlanText(const HostOptions& o) {
    std::wstring text;
    const auto put = [&](const wchar_t* key, const std::wstring& value) {
        text += key;
        text += L'=';
        text += value;
        // Appended as a character, since a string literal holding only a NUL would add nothing.
        // The text thus has NULs inside it and must be written out by its size, not as a C string.
        text += L'\0';
    };
    const auto flag = [&](const wchar_t* key, bool value) { put(key, value ? L"1" : L"0"); };
    // The order decides which mode wins when several apply: help before version, both before the
    // clip, and the clip before the system's decoders.
    const std::wstring mode = o.help             ? L"help"
                              : o.version        ? L"version"
                              : o.clip           ? L"clip"
                              : o.systemDecoders ? L"system"
                                                 : L"new";
    put(L"mode", mode);
    put(L"input", o.input);
    put(L"output", o.output);
    put(L"kind", KindName(o.outputKind));
    flag(L"overwrite", o.overwrite);
    flag(L"quiet", o.quiet);
    flag(L"accept_partial", o.acceptPartial);
    flag(L"audio", o.keepAudio);
    flag(L"autorotate", o.autorotate);
    // Found from the recorded options, because the stored values cannot show it: the output, for
    // one, has had its default filled in by now.
    bool videoGiven = false, audioGiven = false, outputGiven = false;
    int plans = 0;
    for (const auto& g : o.given) {
        videoGiven |= g.first == L"--video-stream";
        audioGiven |= g.first == L"--audio-stream";
        outputGiven |= g.first == L"--output";
        plans += g.first == L"--plan";
    }
    flag(L"output_given", outputGiven);
    // A script that asks for the plan of a command line that asks for one itself (--plan
    // twice) passes the question on.
    put(L"plans", std::to_wstring(plans));
    // Typed numbers start at 1, so 0 is free to mean that no stream was chosen.
    put(L"video_stream", videoGiven ? std::to_wstring(o.videoStream + 1) : L"0");
    put(L"audio_stream", audioGiven ? std::to_wstring(o.audioStream + 1) : L"0");
    put(L"start", SecondsText(o.start));
    put(L"duration", SecondsText(o.duration));
    put(L"crf", o.crf);
    put(L"preset", o.preset);
    flag(L"snapshots", !o.snapshots.empty());
    // Where the snapshots go: NAME-frameN.png with this NAME.
    std::wstring stem = o.snapshotName;
    if (stem.empty() && !IsStream(o)) {
        stem = o.output;
        // The ending is dropped in either case of letters, so "D:\out\clip.AVI" gives the stem
        // "D:\out\clip". Any other ending stays part of the stem, and so does a name that is
        // nothing but ".avi".
        if (stem.size() > 4 && _wcsicmp(stem.c_str() + stem.size() - 4, L".avi") == 0) stem.resize(stem.size() - 4);
    }
    put(L"snapshot_stem", o.snapshots.empty() ? std::wstring() : stem);
    put(L"snapshot_name", o.snapshotName);
    put(L"warning", o.warning);
    put(L"clip_frames", std::to_wstring(o.clipFrames));
    // Passes options on in the order typed, with name and value in records of their own: both
    // "--start 40" and "--start=40" give decode_arg=--start and then decode_arg=40. The lookup
    // below cannot fail, since recorded names come from the table itself.
    for (const auto& g : o.given) {
        if (TakenByTheScript(g.first)) continue;
        const wchar_t* key = ReadsTheInput(g.first) ? L"decode_arg" : L"filter_arg";
        put(key, g.first);
        // A flag has no value; an option with a value always has one (it may be empty).
        if (FindOption(g.first)->apply) put(key, g.second);
    }
    return text;
}

// KF_VERSION_TEXT has to be a string literal, because the pieces are joined at compile time.
std::wstring VersionText() { return L"kfhost " KF_VERSION_TEXT L"\n"; }

bool ParseTime(const std::wstring& text, REFERENCE_TIME* time) {
    // Up to three colon-separated fields; only the last may have a fraction.
    if (text.empty() || text.size() > 20) return false;
    // Each colon folds the finished field into the total, sixty to one. "1:02:03.5" goes 1, then
    // 1*60+2 = 62, then 62*60+3 = 3723 seconds, and with the fraction 37235000000 units of 100 ns.
    long long whole = 0;
    int fields = 0;
    size_t i = 0;
    long long field = 0;
    bool digits = false;
    for (; i < text.size() && text[i] != L'.'; ++i) {
        const wchar_t c = text[i];
        if (c == L':') {
            if (!digits || ++fields > 2) return false;
            // At the second colon the field just ended is the minutes of HH:MM:SS and must be
            // below 60. The first field has no such bound, so "90:00" is 5400 seconds.
            if (fields > 1 && field >= 60) return false;
            whole = whole * 60 + field;
            field = 0;
            // Every field must have a digit of its own, which refuses ":30", "1::2" and "1:".
            digits = false;
        } else if (c >= L'0' && c <= L'9') {
            field = field * 10 + (c - L'0');
            digits = true;
            // Checked after each digit, which also bounds the final product: 100000000 hours is
            // about 3.6e11 seconds or 3.6e18 units, still within 64 bits.
            if (field > 100000000) return false;
        } else {
            return false;
        }
    }
    // Seconds are held below 60 only when a colon came before them, so "90" is a valid time and
    // "1:90" is not. The digit test also refuses ".5"; it has to be "0.5".
    if (!digits || (fields > 0 && field >= 60)) return false;
    whole = whole * 60 + field;
    if (fields == 0) whole = field;
    long long fraction = 0, scale = 10000000;
    if (i < text.size()) {
        ++i;
        if (i == text.size()) return false;
        for (; i < text.size(); ++i) {
            const wchar_t c = text[i];
            if (c < L'0' || c > L'9') return false;
            // Divided before use, so the first digit counts 1000000 units: ".5" adds 5000000, half
            // a second. After seven digits the scale reaches 0, and further ones are still checked
            // but add nothing.
            scale /= 10;
            fraction += (c - L'0') * scale;
        }
    }
    *time = whole * 10000000 + fraction;
    return true;
}

Expected<HostOptions> ParseArguments(int argc, const wchar_t* const* argv) {
    Parse p;
    // Set before the loop so that --snapshots can replace them. The zeros are unused, as these
    // kinds carry no number.
    p.o.snapshots = {{SnapshotPick::First, 0}, {SnapshotPick::Middle, 0}, {SnapshotPick::Last, 0}};
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        // Only the first "--" ends the options; a second one is taken as the input's name.
        if (!optionsEnded && arg == L"--") optionsEnded = true;
        else if (optionsEnded || arg.empty() || arg[0] != L'-' || arg == L"-") KF_RETURN_IF_FAILURE(TakeInput(p, arg));
        else KF_RETURN_IF_FAILURE(TakeOption(p, argc, argv, &i));
    }
    // Returned before the checks on the whole line, so "kfhost --help" needs no input. Every
    // argument has been parsed by now, so an unknown option still fails even beside --help.
    if (p.o.help || p.o.version) return p.o;
    KF_RETURN_IF_FAILURE(CheckTogether(p));
    if (p.framesGiven) p.o.clip = true;
    KF_RETURN_IF_FAILURE(CheckOutputName(p.o));
    KF_RETURN_IF_FAILURE(CheckEncoder(p.o));
    if (IsStreamInput(p.o) && p.o.systemDecoders)
        return Usage(L"--system-decoders reads a file: the standard input (-i -) is decoded already");
    // The chain keeps the order of --filters and gives each filter its own mode; with "none" it
    // stays empty.
    for (FilterKind k : p.kinds) p.o.chain.push_back({k, k == FilterKind::Stamp ? p.stampMode : p.flipMode});
    // Comes after CheckOutputName, which reads an empty name as nothing to check, and needs the
    // input's name to be settled.
    if (p.o.output.empty()) p.o.output = DefaultOutputFor(p.o.input);
    if (p.o.keepTiming && !IsStream(p.o) && !IsEncoded(p.o))
        return Usage(L"--keep-timing is for -o - (an AVI file has a frame at every tick of its rate)");
    // A stream has no file name to put snapshots beside: they are taken only when asked
    // for, with the name to give them.
    if (IsStream(p.o) && p.o.snapshotName.empty()) {
        // Only picks that were typed are refused. The default ones are dropped below, so a plain
        // "-o -" works without further options, and so does "--snapshots none".
        if (p.snapshotsGiven && !p.o.snapshots.empty())
            return Usage(L"--snapshots with -o - needs --snapshot-name NAME (the PNG files become NAME-frameN.png)");
        p.o.snapshots.clear();
    }
    return p.o;
}

}  // namespace host
