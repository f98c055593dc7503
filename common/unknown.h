// The framework's COM object base: the non-delegating IUnknown with aggregation, atomic
// reference counts and the module-wide count of live framework objects that DllCanUnloadNow
// reads. Every filter, pin, enumerator, property page and class factory derives from
// CBaseObject, so it counts while it exists.
#pragma once
#include <windows.h>
#include <unknwn.h>
#include <atomic>

// The inner IUnknown of an aggregatable object. Same vtable shape as IUnknown, so a pointer to
// it can stand in for the object's own IUnknown when there is no outer object.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

namespace kf {
// Live framework objects of this module, and the LockServer count.
LONG LiveObjectCount();
LONG ServerLockCount();
void LockModule(bool lock);
}  // namespace kf

class CBaseObject {
public:
    CBaseObject();
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    explicit CUnknown(IUnknown* outer);

    // The controlling IUnknown: the outer object when aggregated, else our own inner one.
    IUnknown* GetOwner() const { return m_owner; }

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

protected:
    std::atomic<LONG> m_cRef{0};

private:
    IUnknown* const m_owner;
};

// Stores p through ppv with one reference added; the usual tail of a QueryInterface.
HRESULT GetInterface(IUnknown* p, void** ppv);

// For a class that adds COM interfaces on top of CUnknown: the added interfaces' IUnknown
// methods go to the owner, as aggregation requires.
#define DECLARE_IUNKNOWN                                                                                            \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); } \
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                                         \
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
