// What a module tells the framework about its classes: the factory template table
// (g_Templates, g_cTemplates, defined by each module) and the filter setup records that
// registration hands to the system filter mapper. Also the per-module state the entry
// routine records at load.
#pragma once
#include <windows.h>
#include <strmif.h>
#include "unknown.h"

typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
typedef void(CALLBACK* LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

class CFactoryTemplate {
public:
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    bool IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid) != FALSE; }
    CUnknown* CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr) const { return m_lpfnNew(pUnkOuter, phr); }
};

namespace kf {

// The one shape of a creation function: make(result) builds the object (result is never null,
// so a constructor can report a failure through it) and E_OUTOFMEMORY is reported when there
// is no object. The class factory deletes an object whose result is a failure.
template <class Make>
CUnknown* CreateObject(HRESULT* phr, Make make) {
    HRESULT ignored = S_OK;
    HRESULT* result = phr ? phr : &ignored;
    CUnknown* object = make(result);
    if (!object) *result = E_OUTOFMEMORY;
    return object;
}

}  // namespace kf

// Defined by each module (and by each test program that links the entry points).
extern const CFactoryTemplate g_Templates[];
extern const int g_cTemplates;

// Recorded by the entry routine at process attach.
extern HINSTANCE g_hInst;
extern DWORD g_amPlatform;
