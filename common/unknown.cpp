// CBaseObject and CUnknown: object counting and the non-delegating IUnknown.
#include "unknown.h"

namespace {
std::atomic<LONG> g_liveObjects{0};
std::atomic<LONG> g_serverLocks{0};
}  // namespace

namespace kf {
LONG LiveObjectCount() { return g_liveObjects.load(); }
LONG ServerLockCount() { return g_serverLocks.load(); }
void LockModule(bool lock) {
    if (lock) {
        ++g_serverLocks;
        return;
    }
    // An unmatched unlock is ignored: below zero, a later lock would leave the module
    // unloadable while it is held.
    LONG held = g_serverLocks.load();
    while (held > 0 && !g_serverLocks.compare_exchange_weak(held, held - 1)) {
    }
}
}  // namespace kf

CBaseObject::CBaseObject() { ++g_liveObjects; }
CBaseObject::~CBaseObject() { --g_liveObjects; }

CUnknown::CUnknown(IUnknown* outer)
    : m_owner(outer ? outer : reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this))) {}

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
        return GetInterface(reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this)), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
    const LONG left = --m_cRef;
    if (left == 0) {
        // Guard against a release from inside the destructor (an aggregated part letting go
        // of its outer object) deleting us twice.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(left > 0 ? left : 1);
}

HRESULT GetInterface(IUnknown* p, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = p;
    p->AddRef();
    return S_OK;
}
