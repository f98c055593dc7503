// A fake IUnknown that counts the references and queries it is given, for tests that prove an
// object takes and gives back exactly its own references, or that an aggregated object's
// interfaces delegate to their outer object.
#pragma once
#include <windows.h>
#include <unknwn.h>

namespace kftest {

// Answers IID_IUnknown with itself; any other interface through `inner` when set (the inner
// object of an aggregate), else E_NOINTERFACE. Never deletes itself: it lives on the stack.
struct CountingUnknown : IUnknown {
    LONG refs = 1;
    LONG queries = 0;
    IUnknown* inner = nullptr;  // the inner object's non-delegating IUnknown, not counted

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        ++queries;
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
};

}  // namespace kftest
