// CClassFactory: creates objects of one factory table row, with the aggregation rule and the
// creation function's result handling the filters and the page rely on.
#include "class_factory.h"
#include <new>

CClassFactory::CClassFactory(const CFactoryTemplate* row) : m_pTemplate(row) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        return GetInterface(static_cast<IClassFactory*>(this), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CClassFactory::Release() {
    const LONG left = --m_cRef;
    if (left == 0) delete this;
    return static_cast<ULONG>(left > 0 ? left : 0);
}

STDMETHODIMP CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregated object must hand its inner IUnknown to the outer object, nothing else.
    if (outer && riid != IID_IUnknown) return E_NOINTERFACE;

    HRESULT hr = S_OK;
    CUnknown* object = nullptr;
    try {
        object = m_pTemplate->CreateInstance(outer, &hr);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    // The object starts with no reference: one held around the query keeps it alive, and its
    // release destroys an object that lacks the interface.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL lock) {
    kf::LockModule(lock != FALSE);
    return S_OK;
}

namespace kf {

HRESULT GetClassObjectFromTable(const CFactoryTemplate* rows, int count, REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    for (int i = 0; i < count; ++i) {
        if (!rows[i].IsClassID(clsid)) continue;
        auto* factory = new (std::nothrow) CClassFactory(&rows[i]);
        if (!factory) return E_OUTOFMEMORY;
        factory->AddRef();
        *ppv = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadModule() { return (ServerLockCount() > 0 || LiveObjectCount() > 0) ? S_FALSE : S_OK; }

}  // namespace kf
