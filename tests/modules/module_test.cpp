// The built modules as a host sees them without registering them: the class object lookup of
// each module, when a module says it can be unloaded, and its version resource.
#include <gtest/gtest.h>
#include <ocidl.h>
#include <string>
#include "com_ptr.h"
#include "module_support.h"

namespace {

using kf::ComPtr;

class ModuleTest : public ::testing::TestWithParam<ModuleInfo> {
protected:
    void SetUp() override {
        // The full path makes sure that the module beside the test program is loaded, not one of
        // the same name found by the search order.
        module_ = std::make_unique<LoadedModule>(ModulePath(GetParam()));
        ASSERT_TRUE(module_->Loaded()) << "cannot load " << testing::PrintToString(GetParam().file);
    }
    // gtest makes a new fixture for each test, so the module is released between tests. The ComPtr
    // locals of a test body are destroyed before this member, so their Release calls still find
    // the code loaded.
    std::unique_ptr<LoadedModule> module_;
};

// gtest accepts only letters, digits and underscores in a parameter's name. The loop stops at the
// first dot and replaces other characters: korvane.ax gives korvane, and probe_module.ax keeps its
// underscore by way of the replacement.
std::string ModuleName(const testing::TestParamInfo<ModuleInfo>& info) {
    std::string name;
    for (const wchar_t* c = info.param.file; *c && *c != L'.'; ++c) {
        name += std::isalnum(*c) ? static_cast<char>(*c) : '_';
    }
    return name;
}

TEST_P(ModuleTest, ServesExactlyItsOwnClassesForTheTwoFactoryInterfaces) {
    const IID* factoryInterfaces[] = {&IID_IClassFactory, &IID_IUnknown};
    // Each module is asked for the classes of all modules, so one that answered for a neighbour's
    // class would be found. For flip.ax, one of the seven is its own and the other six must be
    // refused.
    for (const CLSID* clsid : AllModuleClasses()) {
        const bool own = ServesClass(GetParam(), *clsid);
        for (const IID* iid : factoryInterfaces) {
            void* object = reinterpret_cast<void*>(1);
            const HRESULT hr = module_->GetClassObject(*clsid, *iid, &object);
            SCOPED_TRACE(testing::Message() << "class " << GuidText(*clsid).c_str());
            if (own) {
                // Fatal, because the pointer is released next and might otherwise still hold the
                // placeholder 1.
                ASSERT_EQ(hr, S_OK);
                ASSERT_NE(object, nullptr);
                static_cast<IUnknown*>(object)->Release();
            } else {
                EXPECT_EQ(hr, CLASS_E_CLASSNOTAVAILABLE);
                EXPECT_EQ(object, nullptr);
            }
        }
        // Any other interface is refused before the class is looked at.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(module_->GetClassObject(*clsid, IID_IPersist, &object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
    }
    // CLSID_NULL is in no module's rows, yet the result is E_POINTER: a missing output pointer is
    // reported ahead of an unknown class.
    EXPECT_EQ(module_->GetClassObject(CLSID_NULL, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_P(ModuleTest, EachRowCreatesAnObjectThatIsFreedOnItsLastRelease) {
    for (const ModuleRow& row : GetParam().rows) {
        SCOPED_TRACE(testing::Message() << "row " << testing::PrintToString(row.name));
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(module_->GetClassObject(*row.clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
        ComPtr<IUnknown> object;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.PutVoid()), S_OK);
        ASSERT_TRUE(object);
        ComPtr<IUnknown> aggregated;
        EXPECT_EQ(factory->CreateInstance(object.Get(), IID_IClassFactory, aggregated.PutVoid()), E_NOINTERFACE);
        EXPECT_FALSE(aggregated);
        factory.Reset();
        EXPECT_EQ(module_->CanUnloadNow(), S_FALSE);
        object.Reset();
        EXPECT_EQ(module_->CanUnloadNow(), S_OK);
    }
}

TEST_P(ModuleTest, StaysLoadedWhileAFactoryOrAServerLockIsHeld) {
    ASSERT_EQ(module_->CanUnloadNow(), S_OK);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(module_->GetClassObject(*GetParam().rows[0].clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
    EXPECT_EQ(module_->CanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    EXPECT_EQ(module_->CanUnloadNow(), S_FALSE) << "a server lock outlives the factory";

    ASSERT_EQ(module_->GetClassObject(*GetParam().rows[0].clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(module_->CanUnloadNow(), S_FALSE);
    factory.Reset();
    EXPECT_EQ(module_->CanUnloadNow(), S_OK);
}

// A filter module is marked as one ("ActiveMovie", "OLESelfRegister" AM20); the transforms'
// module as self-registering only.
TEST_P(ModuleTest, VersionResourceMarksASelfRegisteringModuleOfItsKind) {
    VersionResource resource;
    ASSERT_TRUE(ReadVersionResource(ModulePath(GetParam()), resource));
    EXPECT_EQ(resource.fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(resource.block.data(), L"\\VarFileInfo\\Translation", &value, &length));
    // An entry is two WORDs, language then code page, so 2 * 2 = 4 bytes; a second translation
    // would make it 8. VersionResource::String reads the table of just this one.
    ASSERT_EQ(length, 4u) << "one translation entry";
    EXPECT_EQ(static_cast<WORD*>(value)[0], 0x0409);
    EXPECT_EQ(static_cast<WORD*>(value)[1], 0x04E4);

    EXPECT_EQ(resource.String(L"ActiveMovie"), GetParam().transforms ? L"<missing>" : L"Filter dll");
    // Empty and missing are different answers here: the transforms' module must carry this value
    // with no text, while its ActiveMovie value must be absent.
    EXPECT_EQ(resource.String(L"OLESelfRegister"), GetParam().transforms ? L"" : L"AM20");
    EXPECT_EQ(resource.String(L"OriginalFilename"), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(Built, ModuleTest, testing::ValuesIn(BuiltModules()), ModuleName);

}  // namespace
