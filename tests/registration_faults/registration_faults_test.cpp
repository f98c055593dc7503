// Registration faults, each run in a Wine prefix of its own (see CMakeLists.txt) in which both
// filter mappers, only the legacy one, or neither is registered (KF_MAPPERS = both, legacy or
// none). A class key that cannot be written (its security descriptor grants reading only)
// ends registration at its row with the registry's error, the earlier rows keeping their
// entries; without a mapper the class entries stay and the mapper's failure is the result. In
// every case a snapshot of all class keys and legacy filter keys shows that nothing else was
// written or removed.
#include <gtest/gtest.h>
#include <aclapi.h>
#include <strmif.h>
#include <uuids.h>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>
#include "com_ptr.h"
#include "module_support.h"
#include "registry_state.h"

namespace {

enum class Mappers { Both, Legacy, None };

Mappers PrefixMappers() {
    const char* text = std::getenv("KF_MAPPERS");
    const std::string value = text ? text : "both";
    if (value == "legacy") return Mappers::Legacy;
    if (value == "none") return Mappers::None;
    return Mappers::Both;
}

class ComScope {
public:
    ComScope() { CoInitialize(nullptr); }
    ~ComScope() { CoUninitialize(); }
};

// Every class key and legacy filter key with its values, one entry a key or value.
using Snapshot = std::set<std::wstring>;

Snapshot TakeSnapshot() {
    Snapshot entries;
    for (const wchar_t* root : {L"CLSID", L"Filter"}) {
        const std::wstring dump = DumpClassesTree(root);
        std::wstring key;
        size_t at = 0;
        while (at < dump.size()) {
            size_t end = dump.find(L'\n', at);
            if (end == std::wstring::npos) end = dump.size();
            const std::wstring line = dump.substr(at, end - at);
            at = end + 1;
            if (line.size() >= 2 && line.front() == L'[' && line.back() == L']') {
                key = line.substr(1, line.size() - 2);
                entries.insert(key);
            } else {
                entries.insert(key + L"|" + line);
            }
        }
    }
    return entries;
}

bool Under(const std::wstring& entry, const std::wstring& prefix) {
    if (entry.compare(0, prefix.size(), prefix) != 0) return false;
    return entry.size() == prefix.size() || entry[prefix.size()] == L'\\' || entry[prefix.size()] == L'|';
}

// Entries added or removed between two snapshots that lie under none of the allowed keys.
std::vector<std::wstring> StrayChanges(const Snapshot& before, const Snapshot& after,
                                       const std::vector<std::wstring>& allowed) {
    std::vector<std::wstring> stray;
    auto check = [&](const Snapshot& a, const Snapshot& b, const wchar_t* sign) {
        for (const std::wstring& e : a) {
            if (b.count(e)) continue;
            // The legacy mapper keeps its filters under a key of its own, made on first use.
            bool ok = e == L"Filter";
            for (const std::wstring& p : allowed) ok = ok || Under(e, p);
            if (!ok) stray.push_back(sign + e);
        }
    };
    check(after, before, L"+");
    check(before, after, L"-");
    return stray;
}

std::string Narrow(const std::vector<std::wstring>& lines) {
    std::string out;
    for (const auto& l : lines) {
        for (wchar_t c : l) out += c < 128 ? static_cast<char>(c) : '?';
        out += '\n';
    }
    return out;
}

// The keys registration of a module may touch: each row's class key, and for a filter its
// legacy filter key and its mapper instance key.
std::vector<std::wstring> ModuleKeys(const ModuleInfo& module) {
    std::vector<std::wstring> keys;
    for (const ModuleRow& row : module.rows) {
        keys.push_back(ClassKey(*row.clsid));
        if (row.filter) {
            keys.push_back(L"Filter\\" + GuidText(*row.clsid));
            keys.push_back(MapperInstanceKey(*row.clsid));
        }
    }
    return keys;
}

void ExpectClassEntries(const ModuleRow& row, const std::wstring& path) {
    std::wstring name, server, threading;
    EXPECT_TRUE(ReadClassesString(ClassKey(*row.clsid), nullptr, name));
    EXPECT_EQ(name, row.name);
    EXPECT_TRUE(ReadClassesString(ClassKey(*row.clsid) + L"\\InprocServer32", nullptr, server));
    EXPECT_EQ(server, path);
    EXPECT_TRUE(ReadClassesString(ClassKey(*row.clsid) + L"\\InprocServer32", L"ThreadingModel", threading));
    EXPECT_EQ(threading, L"Both");
}

void RemoveModuleKeys(const ModuleInfo& module) {
    for (const std::wstring& key : ModuleKeys(module)) RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
}

// A class key whose security descriptor lets everyone read it and no one write to it, with
// one value of its own so that a change to it shows. Removed again on destruction.
class ReadOnlyClassKey {
public:
    explicit ReadOnlyClassKey(REFCLSID clsid) : m_name(ClassKey(clsid)) {
        HKEY key = nullptr;
        m_made = RegCreateKeyExW(HKEY_CLASSES_ROOT, m_name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr) == ERROR_SUCCESS;
        if (!m_made) return;
        const wchar_t marker[] = L"placed by the test";
        m_made = RegSetValueExW(key, L"Marker", 0, REG_SZ, reinterpret_cast<const BYTE*>(marker), sizeof(marker)) ==
                     ERROR_SUCCESS &&
                 Protect(key);
        RegCloseKey(key);
    }
    ~ReadOnlyClassKey() { RegDeleteTreeW(HKEY_CLASSES_ROOT, m_name.c_str()); }
    ReadOnlyClassKey(const ReadOnlyClassKey&) = delete;
    ReadOnlyClassKey& operator=(const ReadOnlyClassKey&) = delete;

    // Made, protected, and the protection holds: opening it for writing is refused.
    bool Ready() const {
        HKEY key = nullptr;
        const LONG error = RegOpenKeyExW(HKEY_CLASSES_ROOT, m_name.c_str(), 0, KEY_SET_VALUE, &key);
        if (key) RegCloseKey(key);
        return m_made && error == ERROR_ACCESS_DENIED;
    }
    const std::wstring& Name() const { return m_name; }

    static bool Protect(HKEY key) {
        SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
        PSID everyone = nullptr;
        if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) return false;
        EXPLICIT_ACCESSW access = {};
        access.grfAccessPermissions = KEY_READ;
        access.grfAccessMode = SET_ACCESS;
        access.grfInheritance = NO_INHERITANCE;
        access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
        PACL acl = nullptr;
        bool ok = SetEntriesInAclW(1, &access, nullptr, &acl) == ERROR_SUCCESS;
        SECURITY_DESCRIPTOR sd;
        ok = ok && InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) &&
             RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd) == ERROR_SUCCESS;
        if (acl) LocalFree(acl);
        FreeSid(everyone);
        return ok;
    }

private:
    std::wstring m_name;
    bool m_made = false;
};

HRESULT MapperCreationResult() {
    kf::ComPtr<IUnknown> mapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void**>(mapper.Put()));
    if (SUCCEEDED(hr)) return hr;
    return CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                            reinterpret_cast<void**>(mapper.Put()));
}

std::vector<ModuleInfo> ShippedModules() {
    std::vector<ModuleInfo> shipped;
    for (const ModuleInfo& m : BuiltModules()) {
        if (std::wstring(m.file) != L"probe_module.ax") shipped.push_back(m);
    }
    return shipped;
}

std::string Name(const ModuleInfo& module) {
    std::string name;
    for (const wchar_t* c = module.file; *c && *c != L'.'; ++c) name += static_cast<char>(*c);
    return name;
}

class ModuleFixture : public testing::TestWithParam<ModuleInfo> {
protected:
    void SetUp() override {
        module_ = std::make_unique<LoadedModule>(ModulePath(GetParam()));
        ASSERT_TRUE(module_->Loaded());
        RemoveModuleKeys(GetParam());
    }
    void TearDown() override { RemoveModuleKeys(GetParam()); }

    ComScope com_;
    std::unique_ptr<LoadedModule> module_;
};

// ---- A class key that cannot be written, at each row

struct FaultCase {
    ModuleInfo module;
    size_t row;
};

class UnwritableClassKey : public testing::TestWithParam<FaultCase> {
protected:
    void TearDown() override { RemoveModuleKeys(GetParam().module); }
    ComScope com_;
};

TEST_P(UnwritableClassKey, EndsRegistrationAtItsRowAndKeepsTheEarlierRows) {
    const ModuleInfo& module = GetParam().module;
    const size_t faulted = GetParam().row;
    LoadedModule loaded(ModulePath(module));
    ASSERT_TRUE(loaded.Loaded());
    RemoveModuleKeys(module);
    ReadOnlyClassKey blocker(*module.rows[faulted].clsid);
    ASSERT_TRUE(blocker.Ready()) << "the system does not honour the key's security descriptor";
    const Snapshot before = TakeSnapshot();

    // The first write refused is the result, whichever mappers there are: the mapper is never
    // reached.
    EXPECT_EQ(loaded.Register(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    const Snapshot after = TakeSnapshot();

    std::vector<std::wstring> earlier;
    for (size_t r = 0; r < faulted; ++r) {
        ExpectClassEntries(module.rows[r], ModulePath(module));
        earlier.push_back(ClassKey(*module.rows[r].clsid));
    }
    EXPECT_EQ(StrayChanges(before, after, earlier), std::vector<std::wstring>{})
        << Narrow(StrayChanges(before, after, earlier));
}

std::vector<FaultCase> FaultCases() {
    std::vector<FaultCase> cases;
    for (const ModuleInfo& m : ShippedModules()) {
        for (size_t r = 0; r < m.rows.size(); ++r) cases.push_back({m, r});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Rows, UnwritableClassKey, testing::ValuesIn(FaultCases()),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             return Name(info.param.module) + "_row" + std::to_string(info.param.row);
                         });

// ---- Whatever mappers the prefix has

class MapperAvailability : public ModuleFixture {};

TEST_P(MapperAvailability, RegistrationWritesOnlyTheModulesKeysAndUnregistrationTakesThemAway) {
    const ModuleInfo& module = GetParam();
    const Mappers mappers = PrefixMappers();
    const HRESULT creation = MapperCreationResult();
    ASSERT_EQ(SUCCEEDED(creation), mappers != Mappers::None) << "the prefix's mappers are not as named";
    const Snapshot before = TakeSnapshot();

    const HRESULT registered = module_->Register();
    const Snapshot afterRegister = TakeSnapshot();
    if (mappers == Mappers::None) {
        EXPECT_EQ(registered, creation);
    } else {
        EXPECT_EQ(registered, S_OK);
    }
    for (const ModuleRow& row : module.rows) ExpectClassEntries(row, ModulePath(module));
    EXPECT_EQ(StrayChanges(before, afterRegister, ModuleKeys(module)), std::vector<std::wstring>{});
    for (const ModuleRow& row : module.rows) {
        const bool legacyKey = ClassesKeyExists(L"Filter\\" + GuidText(*row.clsid));
        EXPECT_EQ(legacyKey, row.filter && mappers == Mappers::Legacy) << "legacy filter key";
        EXPECT_EQ(ClassesKeyExists(MapperInstanceKey(*row.clsid)), row.filter && mappers == Mappers::Both)
            << "mapper instance key";
    }

    const HRESULT unregistered = module_->Unregister();
    const Snapshot afterUnregister = TakeSnapshot();
    if (mappers == Mappers::None) {
        // The mapper's failure, and the class entries are not removed.
        EXPECT_EQ(unregistered, creation);
        EXPECT_EQ(afterUnregister, afterRegister);
    } else {
        EXPECT_EQ(unregistered, S_OK);
        EXPECT_EQ(StrayChanges(before, afterUnregister, {}), std::vector<std::wstring>{})
            << Narrow(StrayChanges(before, afterUnregister, {}));
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, MapperAvailability, testing::ValuesIn(ShippedModules()),
                         [](const testing::TestParamInfo<ModuleInfo>& info) { return Name(info.param); });

// ---- Unregistering past a key that cannot be written

class UnwritableAtUnregistration : public ModuleFixture {};

TEST_P(UnwritableAtUnregistration, RemovalIsStillSuccessAndTakesEveryOtherEntry) {
    const ModuleInfo& module = GetParam();
    if (PrefixMappers() == Mappers::None) GTEST_SKIP() << "unregistration stops at the missing mapper";
    const Snapshot before = TakeSnapshot();
    ASSERT_EQ(module_->Register(), S_OK);
    // The last row's server subkey is made read-only after it was written.
    const ModuleRow& last = module.rows.back();
    const std::wstring server = ClassKey(*last.clsid) + L"\\InprocServer32";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_TRUE(ReadOnlyClassKey::Protect(key));
    RegCloseKey(key);

    EXPECT_EQ(module_->Unregister(), S_OK);
    const Snapshot after = TakeSnapshot();
    // Whether the system lets the protected key go is its own affair; nothing else may stay.
    EXPECT_EQ(StrayChanges(before, after, {ClassKey(*last.clsid)}), std::vector<std::wstring>{})
        << Narrow(StrayChanges(before, after, {ClassKey(*last.clsid)}));
    for (const ModuleRow& row : module.rows) {
        if (&row == &last) continue;
        EXPECT_FALSE(ClassesKeyExists(ClassKey(*row.clsid)));
    }
    for (const ModuleRow& row : module.rows) {
        if (!row.filter) continue;
        EXPECT_FALSE(ClassesKeyExists(MapperInstanceKey(*row.clsid)));
        EXPECT_FALSE(ClassesKeyExists(L"Filter\\" + GuidText(*row.clsid)));
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, UnwritableAtUnregistration, testing::ValuesIn(ShippedModules()),
                         [](const testing::TestParamInfo<ModuleInfo>& info) { return Name(info.param); });

}  // namespace
