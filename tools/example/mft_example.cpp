// The README's Media Foundation example: finds the flip transform among the registered video
// effects, activates it, sets it to turn every frame by half a turn and adds it to a
// topology between a source stream node and an output node, as a player would.
#include <windows.h>
#include <initguid.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>

#include <cstdio>

#include "flip_settings.h"
#include "kfmft.h"

// The flip transform from MFTEnumEx, as an IMFTransform (the topology's transform node must
// hold the transform itself, not its activation object).
static HRESULT FindFlipTransform(IMFTransform** transform) {
    MFT_REGISTER_TYPE_INFO input = {MFMediaType_Video, MFVideoFormat_RGB32};
    IMFActivate** found = nullptr;
    UINT32 count = 0;
    HRESULT hr = MFTEnumEx(MFT_CATEGORY_VIDEO_EFFECT, MFT_ENUM_FLAG_SYNCMFT, &input, nullptr, &found, &count);
    if (FAILED(hr)) return hr;
    hr = REGDB_E_CLASSNOTREG;
    for (UINT32 i = 0; i < count; ++i) {
        GUID clsid = {};
        if (hr == REGDB_E_CLASSNOTREG && SUCCEEDED(found[i]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid)) &&
            clsid == CLSID_FlipTransform)
            hr = found[i]->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(transform));
        found[i]->Release();
    }
    CoTaskMemFree(found);
    return hr;
}

int main() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    IMFTransform* flip = nullptr;
    HRESULT hr = FindFlipTransform(&flip);
    if (SUCCEEDED(hr)) {
        IFlipSettings* settings = nullptr;
        if (SUCCEEDED(flip->QueryInterface(IID_IFlipSettings, reinterpret_cast<void**>(&settings)))) {
            settings->SetFormat(1920, 1080, FlipHalfTurn);  // the size of the video it will see
            settings->Release();
        }
        IMFTopologyNode* node = nullptr;
        hr = MFCreateTopologyNode(MF_TOPOLOGY_TRANSFORM_NODE, &node);
        if (SUCCEEDED(hr)) {
            node->SetObject(flip);  // then: topology->AddNode(node); source->ConnectOutput(0, node, 0); ...
            node->Release();
        }
        flip->Release();
    }
    std::printf("flip transform: 0x%08lx\n", static_cast<unsigned long>(hr));
    MFShutdown();
    CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 1;
}
