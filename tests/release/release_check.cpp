// What the release tests ask of one architecture's released modules, from that architecture's
// own registry view: the folder is KF_RELEASE_DIR (a Windows path: an installation's x86\ or
// x64\, or an unpacked ZIP's), the version KF_RELEASE_VERSION.
//   Version.*    each module's version resource carries the release version (KF_RELEASE_VERSION),
//                publisher (KF_RELEASE_PUBLISHER), product name (KF_RELEASE_PRODUCT) and the
//                licence's copyright
//   Installed.*  the classes, the filter mapper and a graph find the filters in that folder;
//                MFTEnumEx finds the transforms there, and one mirrors a frame
//   Removed.*    nothing of the modules is registered any more
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mftransform.h>
#include <strmif.h>
#include <uuids.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "flip_settings.h"
#include "harness.h"
#include "kfmft.h"
#include "module_support.h"
#include "registry_state.h"
#include "stamp_settings.h"
#include "transform_module.h"

namespace {

// Checks released modules from the outside, through their version resources, the registry, the
// filter mapper, COM creation and MFTEnumEx. Environment variables give the folder and the
// expected strings; Env turns an unset or overlong one into an empty string. ReleaseTest resolves
// the folder before each test, and most tests then loop over the rows of ReleasedModules. The
// frame tests go further: they create an object through the system, confirm which file it was
// loaded from, and compare its output with the input. Installed and Removed expect opposite states
// of the system, so a run has to select the group that fits.
std::wstring Env(const wchar_t* name) {
    wchar_t value[4096] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 4096);
    return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

// Strips trailing separators so that PathOf can add exactly one: a folder ending in "x86\" would
// otherwise give "x86\\flip.ax", which SamePath does not match with the single-separator form.
std::wstring ReleaseFolder() {
    std::wstring folder = Env(L"KF_RELEASE_DIR");
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return folder;
}

// The shipped modules (the tests' probe module is not one).
std::vector<ModuleInfo> ReleasedModules() {
    std::vector<ModuleInfo> modules;
    for (const ModuleInfo& module : BuiltModules()) {
        if (std::wstring(module.file) != L"probe_module.ax") modules.push_back(module);
    }
    return modules;
}

// Compares ordinally and without regard to case, as Windows file names are compared. Nothing is
// normalised: a short name or a forward slash makes the paths differ.
bool SamePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Makes wide text printable in test messages; characters outside ASCII become '?', so the result
// is for reading and not for comparing.
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// The three aliases below share this fixture, but each gives its own suite name, which is what
// lets a run pick one group by filter.
class ReleaseTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = ReleaseFolder();
        // A fatal failure in SetUp keeps the test body from running, so no test works with paths
        // built on an empty folder.
        ASSERT_FALSE(folder_.empty()) << "KF_RELEASE_DIR is not set";
    }
    std::wstring PathOf(const ModuleInfo& module) const { return folder_ + L"\\" + module.file; }
    std::wstring folder_;
};

using Version = ReleaseTest;
using Installed = ReleaseTest;
using Removed = ReleaseTest;

TEST_F(Version, EveryModuleCarriesTheReleaseVersion) {
    const std::wstring version = Env(L"KF_RELEASE_VERSION");
    unsigned major = 0, minor = 0, patch = 0;
    // All three numbers must be read. The scan ignores any text after the third, but the string
    // comparisons below use the whole variable.
    ASSERT_EQ(swscanf(version.c_str(), L"%u.%u.%u", &major, &minor, &patch), 3)
        << "KF_RELEASE_VERSION '" << Narrow(version) << "'";
    for (const ModuleInfo& module : ReleasedModules()) {
        SCOPED_TRACE(Narrow(PathOf(module)));
        VersionResource resource;
        ASSERT_TRUE(ReadVersionResource(PathOf(module), resource)) << "no version resource";
        const VS_FIXEDFILEINFO* fixed = resource.fixed;
        // Each half packs two 16-bit parts: 1.2.3 gives 0x00010002 here and 0x00030000 in the low
        // half, so the fourth part has to be zero.
        EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
        EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
        EXPECT_EQ(fixed->dwProductVersionMS, (major << 16) | minor);
        EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);
        EXPECT_EQ(resource.String(L"FileVersion"), version);
        EXPECT_EQ(resource.String(L"ProductVersion"), version);
        // One publisher, product and copyright for all three modules, as the installer's
        // Add/Remove Programs entry names them.
        EXPECT_EQ(resource.String(L"CompanyName"), Env(L"KF_RELEASE_PUBLISHER"));
        EXPECT_EQ(resource.String(L"ProductName"), Env(L"KF_RELEASE_PRODUCT"));
        const std::wstring copyright = resource.String(L"LegalCopyright");
        EXPECT_NE(copyright.find(L"the korvane and flip authors"), std::wstring::npos) << Narrow(copyright);
        EXPECT_NE(copyright.find(L"MIT License"), std::wstring::npos) << Narrow(copyright);
    }
}

TEST_F(Installed, ClassKeysNameTheReleasedFiles) {
    for (const ModuleInfo& module : ReleasedModules()) {
        for (const ModuleRow& row : module.rows) {
            SCOPED_TRACE(Narrow(row.name));
            std::wstring name, server, threading;
            // Without the key the values below mean nothing, so this ends the whole test at the
            // first missing row; wrong values are only recorded and the loop goes on.
            ASSERT_TRUE(ReadClassesString(ClassKey(*row.clsid), nullptr, name)) << "no class key";
            EXPECT_EQ(name, row.name);
            ASSERT_TRUE(ReadClassesString(ClassKey(*row.clsid) + L"\\InprocServer32", nullptr, server));
            EXPECT_TRUE(SamePath(server, PathOf(module))) << Narrow(server) << " is not " << Narrow(PathOf(module));
            ASSERT_TRUE(ReadClassesString(ClassKey(*row.clsid) + L"\\InprocServer32", L"ThreadingModel", threading));
            EXPECT_EQ(threading, L"Both");
        }
    }
}

TEST_F(Installed, FilterMapperFindsEachFilter) {
    for (const ModuleInfo& module : ReleasedModules()) {
        for (const ModuleRow& row : module.rows) {
            // Module rows can also describe classes that are not filters, and those have no mapper
            // record to read.
            if (!row.filter) continue;
            SCOPED_TRACE(Narrow(row.name));
            FilterRecord record;
            ASSERT_TRUE(ReadMapperRecord(*row.clsid, record)) << "no filter data";
            // At this merit automatic graph building passes the filters over, so they join a graph
            // only when an application adds them.
            EXPECT_EQ(record.merit, static_cast<DWORD>(MERIT_DO_NOT_USE));
            EXPECT_TRUE(MapperFinds(*row.clsid, MERIT_DO_NOT_USE));
        }
    }
}

// Creates the filter by class identifier and checks that the module came from the released
// folder.
void CreateReleasedFilter(REFCLSID clsid, const std::wstring& expectedPath, kf::ComPtr<IBaseFilter>& filter) {
    // A fatal assertion leaves only this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE. It also requires a void function, which is why the filter comes
    // back through a reference.
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid()), S_OK);
    const std::wstring file = expectedPath.substr(expectedPath.find_last_of(L'\\') + 1);
    // Looks the module up by its bare name, which matches a copy loaded from any folder. The full
    // path read next then shows where it came from, and a wrong copy is reported with its path.
    HMODULE loaded = GetModuleHandleW(file.c_str());
    ASSERT_NE(loaded, nullptr) << Narrow(file) << " is not loaded";
    wchar_t path[MAX_PATH * 4] = {};
    GetModuleFileNameW(loaded, path, MAX_PATH * 4);
    EXPECT_TRUE(SamePath(path, expectedPath)) << Narrow(path) << " is not " << Narrow(expectedPath);
}

// Runs frames of the layout through the filter between the test source and sink.
void RunThrough(IBaseFilter* filter, const kftest::SourceConfig& config, kf::ComPtr<kftest::CTestSource>& source,
                std::vector<kftest::SampleRecord>& samples) {
    // The sink stays local because its samples are copied out, whereas the source goes back to the
    // caller, who needs it for ExpectedFrame.
    kf::ComPtr<kftest::CTestSink> sink;
    ASSERT_EQ(kftest::CTestSource::Create(config, source), S_OK);
    ASSERT_EQ(kftest::CTestSink::Create({}, sink), S_OK);
    kftest::TestGraph graph;
    ASSERT_EQ(graph.Build(source.Get(), {filter}, sink.Get()), S_OK);
    ASSERT_TRUE(graph.RunToCompletion());
    samples = sink->Samples();
    // Callers index samples by frame number up to frameCount, so a missing frame has to stop them
    // here.
    ASSERT_EQ(samples.size(), static_cast<size_t>(config.frameCount));
}

TEST_F(Installed, FlipFilterMirrorsFramesInAGraph) {
    kf::ComPtr<IBaseFilter> filter;
    ASSERT_NO_FATAL_FAILURE(CreateReleasedFilter(CLSID_FlipFilter, folder_ + L"\\flip.ax", filter));
    kf::ComPtr<IFlipSettings> settings;
    ASSERT_EQ(filter->QueryInterface(IID_IFlipSettings, settings.PutVoid()), S_OK);
    kftest::SourceConfig config;
    config.width = 32;
    config.height = 16;
    config.frameCount = 3;
    // The size given to the filter is the one the source will deliver, and it is set before the
    // graph is built.
    ASSERT_EQ(settings->SetFormat(config.width, config.height, FlipMirror), S_OK);
    kf::ComPtr<kftest::CTestSource> source;
    std::vector<kftest::SampleRecord> samples;
    ASSERT_NO_FATAL_FAILURE(RunThrough(filter.Get(), config, source, samples));
    const kftest::FrameLayout layout = kftest::MakeLayout(config.width, config.height, false);
    for (int i = 0; i < config.frameCount; ++i) {
        const std::vector<BYTE> input = source->ExpectedFrame(i);
        // Starts from a copy so that any bytes beyond the pixels of a row are expected to come
        // through unchanged.
        std::vector<BYTE> mirrored = input;
        for (int y = 0; y < layout.height; ++y) {
            for (int x = 0; x < layout.width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    // Moves whole pixels and keeps the order of their three bytes. In a row of 32,
                    // pixel 0 takes bytes 93 to 95, the place of pixel 31; reversing the row byte
                    // by byte would swap the colours.
                    mirrored[y * layout.stride + x * 3 + c] = input[y * layout.stride + (layout.width - 1 - x) * 3 + c];
                }
            }
        }
        EXPECT_EQ(samples[i].bytes, mirrored) << "frame " << i;
    }
}

TEST_F(Installed, StampFilterDrawsItsBandInAGraph) {
    kf::ComPtr<IBaseFilter> filter;
    ASSERT_NO_FATAL_FAILURE(CreateReleasedFilter(CLSID_StampFilter, folder_ + L"\\korvane.ax", filter));
    kf::ComPtr<IStampSettings> settings;
    ASSERT_EQ(filter->QueryInterface(IID_IStampSettings, settings.PutVoid()), S_OK);
    kftest::SourceConfig config;
    config.width = 320;
    config.height = 240;
    config.topDown = true;  // the band, at the bottom of the picture, is the end of the buffer
    config.frameCount = 3;
    ASSERT_EQ(settings->SetFormat(config.width, config.height, StampFrameCount), S_OK);
    kf::ComPtr<kftest::CTestSource> source;
    std::vector<kftest::SampleRecord> samples;
    ASSERT_NO_FATAL_FAILURE(RunThrough(filter.Get(), config, source, samples));
    for (int i = 0; i < config.frameCount; ++i) {
        const std::vector<BYTE> input = source->ExpectedFrame(i);
        // The comparisons below run over the input's length, so the output must be equally long
        // before its bytes are read.
        ASSERT_EQ(samples[i].bytes.size(), input.size());
        // At 320 by 240 a row has 960 bytes and a frame 230400, so half is 115200 bytes, the first
        // 120 rows. The band has to lie wholly in the other 120.
        const size_t half = input.size() / 2;
        EXPECT_TRUE(std::equal(input.begin(), input.begin() + half, samples[i].bytes.begin()))
            << "frame " << i << ": the upper half changed";
        // Asks only that something changed in the lower half; the look of the band is not checked
        // here.
        EXPECT_FALSE(std::equal(input.begin() + half, input.end(), samples[i].bytes.begin() + half))
            << "frame " << i << ": no band drawn";
    }
}

// The video effect of this class MFTEnumEx lists for RGB24 input, or none.
kf::ComPtr<IMFActivate> FindEffect(REFCLSID clsid) {
    return mfttest::FindEffect(mfttest::VideoEffects(MFVideoFormat_RGB24), clsid);
}

// Pairs MFStartup with MFShutdown, and skips the shutdown if the startup failed. Tests check
// Result before they use Media Foundation.
class MediaFoundationScope {
public:
    MediaFoundationScope() : m_hr(MFStartup(MF_VERSION, MFSTARTUP_FULL)) {}
    ~MediaFoundationScope() {
        if (SUCCEEDED(m_hr)) MFShutdown();
    }
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

// Four pixels by two rows of RGB24 through the flip transform that MFTEnumEx found, from the
// released kfmft.dll: every row comes out mirrored.
TEST_F(Installed, VideoEffectsListTheTransformsAndTheFlipMirrorsAFrame) {
    // Declared first so that it is destroyed last: the interface pointers below are released
    // before Media Foundation shuts down.
    MediaFoundationScope mf;
    ASSERT_EQ(mf.Result(), S_OK);
    ASSERT_TRUE(FindEffect(CLSID_StampTransform)) << "the stamp transform is not among the video effects";
    kf::ComPtr<IMFActivate> effect = FindEffect(CLSID_FlipTransform);
    ASSERT_TRUE(effect) << "the flip transform is not among the video effects";
    kf::ComPtr<IMFTransform> transform;
    ASSERT_EQ(effect->ActivateObject(IID_IMFTransform, transform.PutVoid()), S_OK);
    HMODULE loaded = GetModuleHandleW(L"kfmft.dll");
    ASSERT_NE(loaded, nullptr) << "kfmft.dll is not loaded";
    wchar_t path[MAX_PATH * 4] = {};
    GetModuleFileNameW(loaded, path, MAX_PATH * 4);
    EXPECT_TRUE(SamePath(path, folder_ + L"\\kfmft.dll")) << Narrow(path) << " is not in " << Narrow(folder_);

    // A row is 12 bytes, already a multiple of four, so the frame has no padding to allow for.
    const UINT32 width = 4, height = 2, stride = width * 3;
    kf::ComPtr<IFlipSettings> settings;
    ASSERT_EQ(transform->QueryInterface(IID_IFlipSettings, settings.PutVoid()), S_OK);
    ASSERT_EQ(settings->SetFormat(width, height, FlipMirror), S_OK);
    kf::ComPtr<IMFMediaType> type;
    ASSERT_EQ(MFCreateMediaType(type.Put()), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB24);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height);
    ASSERT_EQ(transform->SetInputType(0, type.Get(), 0), S_OK);
    ASSERT_EQ(transform->SetOutputType(0, type.Get(), 0), S_OK);

    std::vector<BYTE> frame(stride * height);
    // The 24 bytes run from 1 to 23 * 7 + 1 = 162 without wrapping, so all differ and any
    // misplaced byte shows.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<BYTE>(i * 7 + 1);
    kf::ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(static_cast<DWORD>(frame.size()), buffer.Put()), S_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    std::memcpy(data, frame.data(), frame.size());
    buffer->Unlock();
    // A new memory buffer has a current length of zero; without this call the transform would be
    // given an apparently empty frame.
    buffer->SetCurrentLength(static_cast<DWORD>(frame.size()));
    kf::ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.Put()), S_OK);
    ASSERT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
    ASSERT_EQ(transform->ProcessInput(0, sample.Get(), 0), S_OK);
    // pSample stays null: the test offers no output sample and expects the transform to supply
    // one.
    MFT_OUTPUT_DATA_BUFFER out = {};
    DWORD status = 0;
    ASSERT_EQ(transform->ProcessOutput(0, 1, &out, &status), S_OK);
    kf::ComPtr<IMFSample> result;
    // Takes over the reference that ProcessOutput handed out, without adding another.
    result.Attach(out.pSample);
    EXPECT_EQ(result.Get(), sample.Get()) << "in place: the input's sample is handed on";
    ASSERT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    // The transform wrote into the buffer itself, so frame holds the only copy of the original.
    // Pixel 0 of a row is compared with the original's bytes 9 to 11, the place of pixel 3.
    for (UINT32 y = 0; y < height; ++y)
        for (UINT32 x = 0; x < width; ++x)
            EXPECT_EQ(std::memcmp(data + y * stride + x * 3, frame.data() + y * stride + (width - 1 - x) * 3, 3), 0)
                << "pixel " << x << "," << y;
    buffer->Unlock();
    // Gives up the test's own reference before the activation object is told to shut down the
    // transform it created.
    transform.Reset();
    effect->ShutdownObject();
}

TEST_F(Removed, NoTransformIsAmongTheVideoEffects) {
    MediaFoundationScope mf;
    // If Media Foundation did not start, an empty effect list would prove nothing, so the test
    // stops here.
    ASSERT_EQ(mf.Result(), S_OK);
    EXPECT_FALSE(FindEffect(CLSID_StampTransform));
    EXPECT_FALSE(FindEffect(CLSID_FlipTransform));
}

// Looks in every place a module may have left an entry, for every row, whether or not it is a
// filter.
TEST_F(Removed, NothingOfTheModulesIsRegistered) {
    for (const ModuleInfo& module : ReleasedModules()) {
        for (const ModuleRow& row : module.rows) {
            SCOPED_TRACE(Narrow(row.name));
            EXPECT_FALSE(ClassesKeyExists(ClassKey(*row.clsid)));
            EXPECT_FALSE(ClassesKeyExists(MapperInstanceKey(*row.clsid)));
            EXPECT_FALSE(ClassesKeyExists(L"Filter\\" + GuidText(*row.clsid)));
            EXPECT_FALSE(ClassesKeyExists(TransformKey(*row.clsid)));
            EXPECT_FALSE(ClassesKeyExists(VideoEffectKey(*row.clsid)));
            EXPECT_FALSE(MapperFinds(*row.clsid, 0));
            kf::ComPtr<IUnknown> object;
            // Asks for this exact error: a leftover class key that names a deleted file would also
            // make creation fail, but with a different code.
            EXPECT_EQ(CoCreateInstance(*row.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
                      REGDB_E_CLASSNOTREG);
        }
    }
}

}  // namespace
