// kfmft.dll as a host reaches it, for the tests and benchmarks: loaded from the program's own
// folder, transforms made by its class objects (no registration needed); and, once it is
// registered, the video effects MFTEnumEx lists. Header only: the programs that use it link
// mfplat and mfuuid.
#pragma once
#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>

#include <string>
#include <vector>

#include "com_ptr.h"

namespace mfttest {

class TransformModule {
public:
    TransformModule() {
        wchar_t path[MAX_PATH] = {};
        const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring file(path, n);
        file = file.substr(0, file.find_last_of(L"\\/") + 1) + L"kfmft.dll";
        m_module = LoadLibraryW(file.c_str());
    }
    ~TransformModule() {
        if (m_module) FreeLibrary(m_module);
    }
    TransformModule(const TransformModule&) = delete;
    TransformModule& operator=(const TransformModule&) = delete;

    HRESULT Create(REFCLSID clsid, kf::ComPtr<IMFTransform>& out) const {
        if (!m_module) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
        using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        auto get = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
        if (!get) return E_NOINTERFACE;
        kf::ComPtr<IClassFactory> factory;
        KF_RETURN_IF_FAILED(get(clsid, IID_IClassFactory, factory.PutVoid()));
        return factory->CreateInstance(nullptr, IID_IMFTransform, out.PutVoid());
    }

private:
    HMODULE m_module = nullptr;
};

// The activation objects MFTEnumEx gives for the synchronous video effects that take this
// subtype in; none when it fails.
inline std::vector<kf::ComPtr<IMFActivate>> VideoEffects(const GUID& subtype) {
    MFT_REGISTER_TYPE_INFO input = {MFMediaType_Video, subtype};
    IMFActivate** found = nullptr;
    UINT32 count = 0;
    std::vector<kf::ComPtr<IMFActivate>> result;
    if (FAILED(MFTEnumEx(MFT_CATEGORY_VIDEO_EFFECT, MFT_ENUM_FLAG_SYNCMFT, &input, nullptr, &found, &count)))
        return result;
    for (UINT32 i = 0; i < count; ++i) {
        result.emplace_back();
        result.back().Attach(found[i]);
    }
    CoTaskMemFree(found);
    return result;
}

// The one of them of this class, or none.
inline kf::ComPtr<IMFActivate> FindEffect(const std::vector<kf::ComPtr<IMFActivate>>& effects, REFCLSID clsid) {
    for (const kf::ComPtr<IMFActivate>& effect : effects) {
        GUID id{};
        if (SUCCEEDED(effect->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &id)) && id == clsid) return effect;
    }
    return nullptr;
}

}  // namespace mfttest
