// kfmft.dll's registration, in a Wine prefix of its own: after DllRegisterServer MFTEnumEx
// finds both transforms in MFT_CATEGORY_VIDEO_EFFECT, for RGB24 and RGB32 input, with their
// names (MFTGetInfo) and types, activates them and the class keys are in this architecture's registry view
// (and not in the other one); after DllUnregisterServer none is found and the keys are gone.
#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_ptr.h"
#include "flip_settings.h"
#include "kfmft.h"
#include "stamp_settings.h"
#include "transform_module.h"

namespace {

// One row per transform. The test walks these rows at every stage, so a transform added here gets
// all the checks. settings is the interface that an activated instance must answer to in
// QueryInterface.
struct Expected {
    const CLSID* clsid;
    const wchar_t* name;
    const IID* settings;
};
const Expected kTransforms[] = {{&CLSID_StampTransform, L"Korvane Stamp Transform", &IID_IStampSettings},
                                {&CLSID_FlipTransform, L"Flipping Transform", &IID_IFlipSettings}};

// Takes the DLL from the folder of the running test program, whatever the current directory is.
// The +1 keeps the separator: C:\t\a.exe gives C:\t\kfmft.dll. With no separator, npos + 1 wraps
// to 0 and the bare file name is left.
std::wstring ModulePath() {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path(exe);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"kfmft.dll";
}

// Holds one load of the DLL for the life of the object. A failed load shows only through Loaded(),
// so check that before using Call.
class Module {
public:
    Module() : m_module(LoadLibraryW(ModulePath().c_str())) {}
    ~Module() {
        if (m_module) FreeLibrary(m_module);
    }
    bool Loaded() const { return m_module != nullptr; }
    HRESULT Call(const char* name) const {
        auto entry = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(m_module, name)));
        // A missing export becomes E_NOTIMPL, so the caller's comparison with S_OK fails instead
        // of a null pointer being called.
        return entry ? entry() : E_NOTIMPL;
    }

private:
    HMODULE m_module;
};

using mfttest::VideoEffects;

kf::ComPtr<IMFActivate> Find(const std::vector<kf::ComPtr<IMFActivate>>& effects, REFCLSID clsid) {
    return mfttest::FindEffect(effects, clsid);
}

// Any failure to open the key counts as absent, not just a missing key.
bool ClassKeyInView(REFCLSID clsid, REGSAM view) {
    wchar_t key[64] = L"CLSID\\";
    // The prefix takes 6 characters, and the GUID in braces takes 38 plus its terminator. The text
    // ends at 45 of the 64, within the limit of 40 passed here.
    StringFromGUID2(clsid, key + 6, 40);
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_READ | view, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
}

// Pointer size gives the architecture of this process, and a DLL loaded into it has the same one.
// A 64-bit build therefore expects its keys in the 64-bit view and none in the 32-bit view.
const REGSAM kOwnView = sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
const REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

// COM is started before Media Foundation and closed after it. Pointers local to a test body are
// released before TearDown runs.
class MftRegistration : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    }
    void TearDown() override {
        MFShutdown();
        CoUninitialize();
    }
};

TEST_F(MftRegistration, EnumerationFindsBothTransformsOnlyWhileRegistered) {
    Module module;
    ASSERT_TRUE(module.Loaded());
    // Needs a prefix where neither transform is registered yet; otherwise the later finds would
    // prove nothing about DllRegisterServer.
    for (const GUID* subtype : {&MFVideoFormat_RGB24, &MFVideoFormat_RGB32})
        for (const Expected& e : kTransforms) EXPECT_FALSE(Find(VideoEffects(*subtype), *e.clsid)) << "before";

    ASSERT_EQ(module.Call("DllRegisterServer"), S_OK);
    for (const GUID* subtype : {&MFVideoFormat_RGB24, &MFVideoFormat_RGB32}) {
        const auto effects = VideoEffects(*subtype);
        for (const Expected& e : kTransforms) {
            SCOPED_TRACE(testing::Message() << "transform " << static_cast<const void*>(e.name));
            kf::ComPtr<IMFActivate> activate = Find(effects, *e.clsid);
            ASSERT_TRUE(activate);
            kf::ComPtr<IMFTransform> transform;
            ASSERT_EQ(activate->ActivateObject(IID_IMFTransform, transform.PutVoid()), S_OK);
            kf::ComPtr<IUnknown> settings;
            EXPECT_EQ(transform->QueryInterface(*e.settings, settings.PutVoid()), S_OK);
            // Both references are dropped before ShutdownObject, so the test holds nothing of the
            // instance when the activation object shuts it down.
            transform.Reset();
            settings.Reset();
            activate->ShutdownObject();
        }
    }
    // Nothing registered for other input.
    for (const Expected& e : kTransforms) EXPECT_FALSE(Find(VideoEffects(MFVideoFormat_NV12), *e.clsid));

    for (const Expected& e : kTransforms) {
        WCHAR* name = nullptr;
        MFT_REGISTER_TYPE_INFO* in = nullptr;
        MFT_REGISTER_TYPE_INFO* out = nullptr;
        UINT32 inCount = 0, outCount = 0;
        ASSERT_EQ(MFTGetInfo(*e.clsid, &name, &in, &inCount, &out, &outCount, nullptr), S_OK);
        ASSERT_TRUE(name);
        EXPECT_EQ(std::wstring(name), e.name);
        // These two counts must stop the test on a mismatch, because the loop below indexes both
        // arrays up to 1.
        ASSERT_EQ(inCount, 2u);
        ASSERT_EQ(outCount, 2u);
        for (UINT32 i = 0; i < 2; ++i) {
            EXPECT_EQ(in[i].guidMajorType, MFMediaType_Video);
            // The order is checked too: RGB24 first, then RGB32, with the output at each index
            // equal to the input.
            EXPECT_EQ(in[i].guidSubtype, i == 0 ? MFVideoFormat_RGB24 : MFVideoFormat_RGB32);
            EXPECT_EQ(out[i].guidSubtype, in[i].guidSubtype);
        }
        // MFTGetInfo allocates the name and both arrays, and the caller frees them.
        CoTaskMemFree(name);
        CoTaskMemFree(in);
        CoTaskMemFree(out);
        EXPECT_TRUE(ClassKeyInView(*e.clsid, kOwnView));
        EXPECT_FALSE(ClassKeyInView(*e.clsid, kOtherView)) << "registered in the other architecture's view";
        kf::ComPtr<IMFTransform> created;
        EXPECT_EQ(CoCreateInstance(*e.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform, created.PutVoid()), S_OK);
    }

    // Twice is the state of once.
    ASSERT_EQ(module.Call("DllRegisterServer"), S_OK);
    for (const Expected& e : kTransforms) {
        int times = 0;
        for (const auto& a : VideoEffects(MFVideoFormat_RGB24)) {
            GUID id{};
            // Adds 1 for each entry with this CLSID, so a second registration that added a
            // duplicate would give 2. The id is compared only if GetGUID succeeded.
            times += SUCCEEDED(a->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &id)) && id == *e.clsid;
        }
        EXPECT_EQ(times, 1);
    }

    ASSERT_EQ(module.Call("DllUnregisterServer"), S_OK);
    for (const GUID* subtype : {&MFVideoFormat_RGB24, &MFVideoFormat_RGB32})
        for (const Expected& e : kTransforms) EXPECT_FALSE(Find(VideoEffects(*subtype), *e.clsid)) << "after";
    for (const Expected& e : kTransforms) {
        EXPECT_FALSE(ClassKeyInView(*e.clsid, kOwnView));
        kf::ComPtr<IMFTransform> created;
        // The DLL is still loaded through module here, yet creation must fail, since COM finds the
        // class by its registration.
        EXPECT_EQ(CoCreateInstance(*e.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform, created.PutVoid()),
                  REGDB_E_CLASSNOTREG);
    }
    // Unregistering what is not registered succeeds.
    EXPECT_EQ(module.Call("DllUnregisterServer"), S_OK);
}

}  // namespace
