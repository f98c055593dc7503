// What the flip filter's tests share: a filter made through its creation function and held
// through its interfaces, and a fixture that checks every framework object is gone at the end.
#pragma once
#include "harness.h"

#include "flip_filter.h"
#include "flip_settings.h"

struct FlipUnderTest {
    kf::ComPtr<IBaseFilter> filter;
    kf::ComPtr<IFlipSettings> settings;
    CFlipFilter* impl = nullptr;  // not counted: lives as long as `filter`

    HRESULT Create() {
        HRESULT hr = S_OK;
        CUnknown* object = CFlipFilter::CreateInstance(nullptr, &hr);
        if (!object) return FAILED(hr) ? hr : E_FAIL;
        object->NonDelegatingAddRef();
        const HRESULT qi = object->NonDelegatingQueryInterface(IID_IBaseFilter, filter.PutVoid());
        object->NonDelegatingRelease();
        if (FAILED(hr)) return hr;
        KF_RETURN_IF_FAILED(qi);
        KF_RETURN_IF_FAILED(filter.As(settings));
        impl = static_cast<CFlipFilter*>(object);
        return S_OK;
    }
};

class FlipTest : public kftest::LeakCheckedTest {};
