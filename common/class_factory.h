// The class factory that serves one row of a module's factory template table, and the class
// object lookup over such a table that DllGetClassObject performs.
#pragma once
#include <windows.h>
#include <unknwn.h>
#include <atomic>
#include "factory.h"

class CClassFactory : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate* row);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL lock) override;

private:
    std::atomic<LONG> m_cRef{0};
    const CFactoryTemplate* const m_pTemplate;
};

namespace kf {
// The class object for clsid from rows[0..count): only IUnknown and IClassFactory are handed
// out; an identifier not in the table gives CLASS_E_CLASSNOTAVAILABLE.
HRESULT GetClassObjectFromTable(const CFactoryTemplate* rows, int count, REFCLSID clsid, REFIID riid, void** ppv);
// S_FALSE while a server lock is held or any framework object lives, else S_OK.
HRESULT CanUnloadModule();
}  // namespace kf
