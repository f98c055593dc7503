// Registering and unregistering the built modules, each scenario in a Wine prefix of its own
// (see CMakeLists.txt): with the system's filter mapper, with only the legacy mapper, and with
// no mapper at all. Also the routine's own failures, on a factory table of this program.
#include <gtest/gtest.h>
#include <strmif.h>
#include <uuids.h>
#include <string>
#include "com_ptr.h"
#include "module_support.h"
#include "registration.h"
#include "registry_state.h"

namespace {

using kf::ComPtr;

// Each scenario registers a module, reads the registry and the filter mapper back, and compares
// what it finds with the module's own rows of class, name and filter flag. ModuleState joins all
// of it into one string, so an empty string means no trace and two equal strings mean no change.
// The fixture Registration loads the module and checks for leftovers before the body, and
// unregisters after it; LegacyMapper and NoMapper inherit that and first assert that the mapper
// classes they do without cannot be created. The last group calls the registration routine
// directly and steers it through g_hInst, a planted registry key and the table g_Templates at the
// end.
const DWORD kMerit = 0x00200000;

// Characters outside ASCII become '?', so different paths can narrow to the same text. The result
// suits trace messages; comparisons need the wide strings.
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += (c < 128) ? static_cast<char>(c) : '?';
    return out;
}

// GoogleTest takes letters, digits and underscores here, so the file name is cut at its first dot
// and other characters are replaced: kfmft.dll becomes kfmft. Two modules must not differ only
// after the dot, since names within a suite have to be unique.
std::string ModuleName(const testing::TestParamInfo<ModuleInfo>& info) {
    std::string name;
    for (const wchar_t* c = info.param.file; *c && *c != L'.'; ++c) {
        name += std::isalnum(*c) ? static_cast<char>(*c) : '_';
    }
    return name;
}

// Keeps the thread in a single-threaded apartment for as long as the object lives. As a fixture
// member it spans SetUp, the body and TearDown.
class ComScope {
public:
    ComScope() { CoInitialize(nullptr); }
    ~ComScope() { CoUninitialize(); }
};

// Everything registration can leave behind for a module, as text.
std::wstring ModuleState(const ModuleInfo& module) {
    std::wstring state;
    // A missing key dumps as an empty string, and an existing one gives at least its name in
    // brackets. The sum is therefore empty only when none of the five places can be opened for any
    // row.
    for (const ModuleRow& row : module.rows) {
        state += DumpClassesTree(ClassKey(*row.clsid));
        state += DumpClassesTree(MapperInstanceKey(*row.clsid));
        state += DumpClassesTree(L"Filter\\" + GuidText(*row.clsid));
        state += DumpClassesTree(TransformKey(*row.clsid));
        state += DumpClassesTree(VideoEffectKey(*row.clsid));
    }
    return state;
}

// The server value is compared character for character, so path must be spelled exactly as the
// module was loaded for registration. Rows that are no filters are checked too, since class
// entries do not depend on the mapper.
void ExpectClassEntries(const ModuleInfo& module, const std::wstring& path) {
    for (const ModuleRow& row : module.rows) {
        SCOPED_TRACE(Narrow(row.name));
        std::wstring name, server, threading;
        EXPECT_TRUE(ReadClassesString(ClassKey(*row.clsid), nullptr, name));
        EXPECT_EQ(name, row.name);
        EXPECT_TRUE(ReadClassesString(ClassKey(*row.clsid) + L"\\InprocServer32", nullptr, server));
        EXPECT_EQ(server, path);
        EXPECT_TRUE(ReadClassesString(ClassKey(*row.clsid) + L"\\InprocServer32", L"ThreadingModel", threading));
        EXPECT_EQ(threading, L"Both");
        // A transform is listed among the video effects as well.
        EXPECT_EQ(ClassesKeyExists(TransformKey(*row.clsid)), module.transforms);
        EXPECT_EQ(ClassesKeyExists(VideoEffectKey(*row.clsid)), module.transforms);
    }
}

// Two pins, input then output, each of the one type RGB24 video, at the do-not-use merit.
void ExpectFilterRecord(const FilterRecord& record) {
    EXPECT_EQ(record.merit, kMerit);
    // A fatal assertion leaves just this helper, which is enough to protect the indexing below;
    // the calling test carries on with the failure recorded.
    ASSERT_EQ(record.pins.size(), 2u);
    const DWORD flags[2] = {0, REG_PINFLAG_B_OUTPUT};
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(record.pins[p].flags, flags[p]) << "pin " << p;
        ASSERT_EQ(record.pins[p].types.size(), 1u) << "pin " << p;
        EXPECT_TRUE(IsEqualGUID(record.pins[p].types[0].first, MEDIATYPE_Video));
        EXPECT_TRUE(IsEqualGUID(record.pins[p].types[0].second, MEDIASUBTYPE_RGB24));
    }
}

void ExpectMapperEntries(const ModuleInfo& module, bool legacy) {
    for (const ModuleRow& row : module.rows) {
        SCOPED_TRACE(Narrow(row.name));
        FilterRecord record;
        const bool recorded = legacy ? ReadLegacyRecord(*row.clsid, record) : ReadMapperRecord(*row.clsid, record);
        // Equality instead of a plain "true" also catches a record written for a class that is no
        // filter.
        EXPECT_EQ(recorded, row.filter);
        if (!legacy) {
            // The mapper takes a lowest acceptable merit, so these two queries bracket the
            // registered value: found at 0x00200000, no longer found at 0x00200001. They ask the
            // mapper itself, where ReadMapperRecord decodes the stored bytes.
            EXPECT_EQ(MapperFinds(*row.clsid, kMerit), row.filter);
            EXPECT_FALSE(MapperFinds(*row.clsid, kMerit + 1)) << "merit above the registered one";
        }
        // A record on a row that is no filter has already failed above, and there is nothing to
        // compare its contents with.
        if (recorded && row.filter) ExpectFilterRecord(record);
    }
}

void ExpectNothingRegistered(const ModuleInfo& module) {
    EXPECT_EQ(ModuleState(module), L"");
    for (const ModuleRow& row : module.rows) {
        // Merit 0 is the lowest bound, so a leftover RGB24 filter is listed whatever merit it has.
        // MapperFinds is also false when there is no mapper, so this check carries weight only
        // where IFilterMapper2 can be created.
        EXPECT_FALSE(MapperFinds(*row.clsid, 0)) << Narrow(row.name);
    }
}

// ---- With the system's filter mapper ------------------------------------------------------

class Registration : public ::testing::TestWithParam<ModuleInfo> {
protected:
    void SetUp() override {
        module_ = std::make_unique<LoadedModule>(ModulePath(GetParam()));
        ASSERT_TRUE(module_->Loaded());
        // Leftovers of an earlier run could hide an entry that registration fails to write. These
        // expectations are not fatal, so the body still runs after a mismatch.
        ExpectNothingRegistered(GetParam());
    }
    // Runs after a failed body too, so the module's entries do not reach the next test. The result
    // is ignored because the body may have unregistered already, and without a mapper the call
    // reports a failure.
    void TearDown() override { module_->Unregister(); }

    // Declared before module_ and so destroyed after it: the module goes while COM is still
    // initialised.
    ComScope com_;
    std::unique_ptr<LoadedModule> module_;
};

TEST_P(Registration, Regsvr32WritesEveryRowAndRemovesItAgain) {
    const std::wstring path = ModulePath(GetParam());
    // Registration happens in another process here, while the other tests call through module_. An
    // exit code of 0 is regsvr32's success; after anything else the checks below would just repeat
    // the failure.
    ASSERT_EQ(RunRegsvr32(path, false), 0u);
    ExpectClassEntries(GetParam(), path);
    ExpectMapperEntries(GetParam(), false);
    ASSERT_EQ(RunRegsvr32(path, true), 0u);
    ExpectNothingRegistered(GetParam());
}

TEST_P(Registration, RegisteringTwiceLeavesTheStateOfOnce) {
    ASSERT_EQ(module_->Register(), S_OK);
    const std::wstring once = ModuleState(GetParam());
    ExpectClassEntries(GetParam(), ModulePath(GetParam()));
    ExpectMapperEntries(GetParam(), false);
    ASSERT_EQ(module_->Register(), S_OK);
    // The first call's contents have been checked above, so equal dumps carry that over to the
    // second. They also show what single checks would miss, such as an extra key or a changed
    // value.
    EXPECT_EQ(ModuleState(GetParam()), once);
    EXPECT_EQ(module_->Unregister(), S_OK);
    ExpectNothingRegistered(GetParam());
}

TEST_P(Registration, UnregisteringWhatWasNeverRegisteredSucceeds) {
    // SetUp found no entries, so even the first call has nothing to remove. The second shows that
    // the first left nothing behind that makes a repeat fail.
    EXPECT_EQ(module_->Unregister(), S_OK);
    EXPECT_EQ(module_->Unregister(), S_OK);
    ExpectNothingRegistered(GetParam());
}

// The module's true path, however its folder is named: outside the ANSI code page, and
// longer than MAX_PATH.
TEST_P(Registration, ModuleElsewhereRegistersItsTruePath) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    // Cyrillic, Chinese and Latin-1 letters in one name make it unlikely that a single ANSI code
    // page holds them all; a path converted to ANSI on the way would no longer compare equal. A
    // hex escape swallows the hex digits that follow it, so the spaces also end the escapes before
    // them.
    std::wstring unusual = std::wstring(temp) + L"kf \x041A\x043E\x0440\x0432\x0430\x043D\x0435 \x6F22\x5B57 \x00FF";
    std::wstring deep = std::wstring(temp) + L"kf deep";
    CreateDirectoryW(deep.c_str(), nullptr);
    std::wstring longFolder = deep;
    // CreateDirectoryW makes just the last component, hence one level at a time. Each level adds
    // 29 characters: a start of 30 grows to 320 after ten rounds, well past MAX_PATH (260), while
    // every single name stays short.
    while (longFolder.size() < 300) {
        longFolder += L"\\a folder name of some length";
        CreateDirectoryW(longFolder.c_str(), nullptr);
    }
    for (const std::wstring& folder : {unusual, longFolder}) {
        // Needed for the first folder. The long one exists by now and the call fails, which is why
        // the result is not checked; a folder that is really missing shows in the copy below.
        CreateDirectoryW(folder.c_str(), nullptr);
        const std::wstring copy = folder + L"\\" + GetParam().file;
        SCOPED_TRACE(Narrow(copy));
        // FALSE allows overwriting, so a copy from an earlier run does not stop the test.
        ASSERT_TRUE(CopyFileW(ModulePath(GetParam()).c_str(), copy.c_str(), FALSE));
        // The copy is loaded beside the original. Under its own path it is a separate module with
        // its own handle, so the path it registers must be that of the copy.
        LoadedModule moved(copy);
        ASSERT_TRUE(moved.Loaded());
        ASSERT_EQ(moved.Register(), S_OK);
        ExpectClassEntries(GetParam(), copy);
        EXPECT_EQ(moved.Unregister(), S_OK);
        ExpectNothingRegistered(GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Built, Registration, testing::ValuesIn(BuiltModules()), ModuleName);

// The filters' own IAMovieSetup (not the probe's plain object, which has none).
using FilterSetup = Registration;

// FilterSetup is another name for the same fixture class, so SetUp and TearDown are those above,
// but GoogleTest treats it as a suite with parameters of its own.
TEST_P(FilterSetup, FilterObjectsOwnSetupRegistersNothing) {
    for (const ModuleRow& row : GetParam().rows) {
        if (!row.filter) continue;
        SCOPED_TRACE(Narrow(row.name));
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(module_->GetClassObject(*row.clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
        ComPtr<IAMovieSetup> setup;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAMovieSetup, setup.PutVoid()), S_OK);
        // S_FALSE is a success code that says nothing was done. A SUCCEEDED test would not tell it
        // from S_OK, and the registry check that follows confirms it.
        EXPECT_EQ(setup->Register(), S_FALSE);
        ExpectNothingRegistered(GetParam());
        EXPECT_EQ(setup->Unregister(), S_FALSE);
    }
}

// The modules of DirectShow filters, which register them with the filter mapper (kfmft.dll's
// transforms have no part in it).
std::vector<ModuleInfo> FilterModules() {
    std::vector<ModuleInfo> modules;
    for (const ModuleInfo& module : BuiltModules()) {
        if (!module.transforms) modules.push_back(module);
    }
    return modules;
}
std::vector<ModuleInfo> ShippedFilterModules() {
    std::vector<ModuleInfo> shipped = FilterModules();
    // Relies on BuiltModules putting the probe first, on FilterModules keeping that order and on
    // the list not being empty, since erasing from an empty vector is undefined.
    shipped.erase(shipped.begin());  // the probe module
    return shipped;
}
// With the probe as the sole filter module the list is empty and the suite gets no tests, which
// GoogleTest would otherwise report as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FilterSetup);
INSTANTIATE_TEST_SUITE_P(Shipped, FilterSetup, testing::ValuesIn(ShippedFilterModules()), ModuleName);

// A caller in the multithreaded apartment keeps it: registration's own COM initialisation
// is undone only when it took place.
TEST(RegistrationApartment, CallerInTheMultithreadedApartmentKeepsIt) {
    // S_OK rather than S_FALSE shows that the thread was not initialised before, which the count
    // at the end depends on. This is a plain TEST because ComScope would already have chosen the
    // other kind of apartment.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        LoadedModule module(ModulePath(BuiltModules()[0]));
        ASSERT_TRUE(module.Loaded());
        EXPECT_EQ(module.Register(), S_OK);
        EXPECT_EQ(module.Unregister(), S_OK);
    }
    // Had registration undone one initialisation too many, this call would start afresh and return
    // S_OK. It adds a count of its own, hence two CoUninitialize calls.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE) << "still initialised";
    CoUninitialize();
    CoUninitialize();
}

// ---- With only the legacy filter mapper (IFilterMapper2's class hidden) -------------------

HRESULT CreateMapper(REFCLSID clsid, REFIID iid) {
    ComPtr<IUnknown> mapper;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, mapper.PutVoid());
}

class LegacyMapper : public Registration {};

TEST_P(LegacyMapper, RegistersTheSameFiltersPinByPin) {
    // The prefix provides this condition. If the newer mapper were available, the test could pass
    // without the legacy one being used.
    ASSERT_TRUE(FAILED(CreateMapper(CLSID_FilterMapper2, IID_IFilterMapper2)));
    ASSERT_EQ(CreateMapper(CLSID_FilterMapper, IID_IFilterMapper), S_OK);

    ASSERT_EQ(module_->Register(), S_OK);
    ExpectClassEntries(GetParam(), ModulePath(GetParam()));
    ExpectMapperEntries(GetParam(), true);
    for (const ModuleRow& row : GetParam().rows) {
        std::wstring name;
        EXPECT_EQ(ReadClassesString(L"Filter\\" + GuidText(*row.clsid), nullptr, name), row.filter);
        if (row.filter) {
            EXPECT_EQ(name, row.name);
        }
    }
    const std::wstring once = ModuleState(GetParam());
    ASSERT_EQ(module_->Register(), S_OK);
    EXPECT_EQ(ModuleState(GetParam()), once);

    EXPECT_EQ(module_->Unregister(), S_OK);
    // ExpectNothingRegistered would add nothing here: MapperFinds cannot create its mapper and is
    // false whatever the registry holds.
    EXPECT_EQ(ModuleState(GetParam()), L"");
    EXPECT_EQ(module_->Unregister(), S_OK) << "nothing left to remove";
}

INSTANTIATE_TEST_SUITE_P(Built, LegacyMapper, testing::ValuesIn(FilterModules()), ModuleName);

// ---- With no filter mapper at all ---------------------------------------------------------

class NoMapper : public Registration {};

TEST_P(NoMapper, MapperFailureIsTheResultAndTheClassEntriesStay) {
    ASSERT_TRUE(FAILED(CreateMapper(CLSID_FilterMapper2, IID_IFilterMapper2)));
    // Taken from the platform before registering: the module must return the failure of the legacy
    // mapper, the last one left to try, and not a code of its own.
    const HRESULT expected = CreateMapper(CLSID_FilterMapper, IID_IFilterMapper);
    ASSERT_TRUE(FAILED(expected));

    EXPECT_EQ(module_->Register(), expected);
    ExpectClassEntries(GetParam(), ModulePath(GetParam()));
    // Unregistering ends at the mapper failure as well and leaves the class entries, so the same
    // check holds before and after it.
    EXPECT_EQ(module_->Unregister(), expected);
    ExpectClassEntries(GetParam(), ModulePath(GetParam()));

    // Since Unregister keeps the entries here, they are deleted by hand; otherwise a further run
    // in the same prefix would find them in SetUp.
    for (const ModuleRow& row : GetParam().rows) {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(*row.clsid).c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Built, NoMapper, testing::ValuesIn(FilterModules()), ModuleName);

// ---- The routine's own failures, on this program's table ---------------------------------

// {7a0f4e1c-3b52-4a8e-9d61-2c5b8f0e7a13} and the two after it
const CLSID kTableClasses[3] = {
    {0x7a0f4e1c, 0x3b52, 0x4a8e, {0x9d, 0x61, 0x2c, 0x5b, 0x8f, 0x0e, 0x7a, 0x13}},
    {0x7a0f4e1d, 0x3b52, 0x4a8e, {0x9d, 0x61, 0x2c, 0x5b, 0x8f, 0x0e, 0x7a, 0x13}},
    {0x7a0f4e1e, 0x3b52, 0x4a8e, {0x9d, 0x61, 0x2c, 0x5b, 0x8f, 0x0e, 0x7a, 0x13}},
};

class RegistrationTable : public ::testing::Test {
protected:
    void SetUp() override {
        // The routine registers the path of the module that g_hInst names, here the test program
        // itself. Unregistering first removes what an interrupted run may have left.
        g_hInst = GetModuleHandleW(nullptr);
        ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
        for (const CLSID& clsid : kTableClasses) ASSERT_EQ(DumpClassesTree(ClassKey(clsid)), L"");
    }
    void TearDown() override {
        // A test may have left g_hInst at a handle that names no module. Unregistering fails with
        // such a handle, so it is restored first.
        g_hInst = GetModuleHandleW(nullptr);
        AMovieDllRegisterServer2(FALSE);
    }
};

TEST_F(RegistrationTable, UnreadableModulePathIsTheWin32ErrorAndChangesNothing) {
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    std::wstring before;
    for (const CLSID& clsid : kTableClasses) before += DumpClassesTree(ClassKey(clsid));
    // With no entries to begin with, an unregistration that wrongly went ahead would change
    // nothing and go unnoticed.
    ASSERT_NE(before, L"");

    // A handle that names no loaded module.
    g_hInst = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(0x10000));
    wchar_t path[MAX_PATH];
    // Proves that the handle is unusable and lets the platform supply the expected error code.
    ASSERT_EQ(GetModuleFileNameW(g_hInst, path, MAX_PATH), 0u);
    const HRESULT expected = HRESULT_FROM_WIN32(GetLastError());
    ASSERT_TRUE(FAILED(expected));
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE), expected);
    EXPECT_EQ(AMovieDllRegisterServer2(TRUE), expected);

    std::wstring after;
    for (const CLSID& clsid : kTableClasses) after += DumpClassesTree(ClassKey(clsid));
    EXPECT_EQ(after, before);
}

// A volatile class key cannot take the permanent server subkey: the second row fails, the
// first keeps its entries and the third is never written.
TEST_F(RegistrationTable, RegistryFailureEndsRegistrationAtThatRow) {
    HKEY blocker = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, ClassKey(kTableClasses[1]).c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &blocker, nullptr),
              ERROR_SUCCESS);
    // Closing the handle does not remove the key; a volatile key lives on until it is deleted or
    // its hive is unloaded.
    RegCloseKey(blocker);

    EXPECT_EQ(AMovieDllRegisterServer2(TRUE), HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE));
    // A description of row 0 alone, neither filter nor transform, lets ExpectClassEntries serve
    // for this table too.
    ModuleInfo table{L"", {{&kTableClasses[0], L"Table Row 0", false}}, false, false};
    ExpectClassEntries(table, ProgramFolder() + L"registration_test.exe");
    EXPECT_FALSE(ClassesKeyExists(ClassKey(kTableClasses[1]) + L"\\InprocServer32"));
    EXPECT_EQ(DumpClassesTree(ClassKey(kTableClasses[2])), L"");
}

}  // namespace

// Each row names a creation function, but these tests register classes without creating objects. A
// creation would fail with E_NOTIMPL.
CUnknown* WINAPI CreateNothing(LPUNKNOWN, HRESULT* phr) {
    *phr = E_NOTIMPL;
    return nullptr;
}

// Outside the unnamed namespace because the registration routine looks for its table under this
// name. The last member of each row is null: there is no filter description to hand to a mapper.
const CFactoryTemplate g_Templates[] = {
    {L"Table Row 0", &kTableClasses[0], CreateNothing, nullptr, nullptr},
    {L"Table Row 1", &kTableClasses[1], CreateNothing, nullptr, nullptr},
    {L"Table Row 2", &kTableClasses[2], CreateNothing, nullptr, nullptr},
};
// Must match the number of rows above, as the routine has no other mark for the end of the table.
const int g_cTemplates = 3;
