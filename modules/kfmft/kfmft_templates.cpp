// kfmft.dll: the factory table (the stamp and the flip transform) and the module's
// registration: the COM class entries, then each transform in MFT_CATEGORY_VIDEO_EFFECT with
// its name and its input and output types (RGB24 and RGB32 video).
#include <windows.h>
#include <mfapi.h>

#include "factory.h"
#include "flip_transform.h"
#include "kfmft.h"
#include "registration.h"
#include "stamp_transform.h"
#include "video_transform.h"

namespace {

const wchar_t kStampName[] = L"Korvane Stamp Transform";
const wchar_t kFlipName[] = L"Flipping Transform";

// Win32 error 2 (file not found), what MFTUnregister gives for a class it has no entry of.
const HRESULT kNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

HRESULT RegisterTransforms() {
    MFT_REGISTER_TYPE_INFO types[2];
    for (int i = 0; i < 2; ++i) types[i] = {MFMediaType_Video, *kf::kVideoSubtypes[i]};
    for (int i = 0; i < g_cTemplates; ++i) {
        const HRESULT hr = MFTRegister(*g_Templates[i].m_ClsID, MFT_CATEGORY_VIDEO_EFFECT,
                                       const_cast<LPWSTR>(g_Templates[i].m_Name), 0, 2, types, 2, types, nullptr);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT UnregisterTransforms() {
    HRESULT result = S_OK;
    for (int i = 0; i < g_cTemplates; ++i) {
        const HRESULT hr = MFTUnregister(*g_Templates[i].m_ClsID);
        if (FAILED(hr) && hr != kNotRegistered && SUCCEEDED(result)) result = hr;
    }
    return result;
}

}  // namespace

const CFactoryTemplate g_Templates[] = {
    {kStampName, &CLSID_StampTransform, kf::CStampTransform::CreateInstance, nullptr, nullptr},
    {kFlipName, &CLSID_FlipTransform, kf::CFlipTransform::CreateInstance, nullptr, nullptr},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() {
    KF_RETURN_IF_FAILED(kf::RegisterServerTable(g_Templates, g_cTemplates, g_hInst, true));
    return RegisterTransforms();
}

STDAPI DllUnregisterServer() {
    // The transforms' entries first: nothing then lists a class whose server is gone.
    const HRESULT hr = UnregisterTransforms();
    const HRESULT classes = kf::RegisterServerTable(g_Templates, g_cTemplates, g_hInst, false);
    return FAILED(hr) ? hr : classes;
}
