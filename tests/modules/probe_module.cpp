// The probe module's factory table: a filter-like class (a bare CUnknown with a filter setup
// record of two RGB24 video pins) and a plain class without one. Built exactly like the
// shipped modules, so the entry points and registration are tested without the filters.
#include "probe_guids.h"
#include <cguid.h>
#include <new>
#include <uuids.h>
#include "factory.h"
#include "registration.h"

namespace {

CUnknown* WINAPI CreateProbe(LPUNKNOWN outer, HRESULT* phr) {
    auto* object = new (std::nothrow) CUnknown(outer);
    if (!object) *phr = E_OUTOFMEMORY;
    return object;
}

const AMOVIESETUP_MEDIATYPE kProbeType = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};

const AMOVIESETUP_PIN kProbePins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kProbeType},
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kProbeType},
};

const AMOVIESETUP_FILTER kProbeFilter = {&CLSID_ProbeFilter, L"Probe Filter", MERIT_DO_NOT_USE, 2, kProbePins};

}  // namespace

const CFactoryTemplate g_Templates[] = {
    {L"Probe Filter", &CLSID_ProbeFilter, CreateProbe, nullptr, &kProbeFilter},
    {L"Probe Object", &CLSID_ProbeObject, CreateProbe, nullptr, nullptr},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
