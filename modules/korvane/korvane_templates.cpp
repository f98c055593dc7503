// korvane.ax: the factory table (the stamp filter and its property page), the stamp filter's
// setup record for the filter mapper, and the module's own registration forwarders.
#include "factory.h"
#include <cguid.h>
#include <uuids.h>
#include "registration.h"
#include "stamp_filter.h"
#include "stamp_properties.h"
#include "stamp_settings.h"

namespace {

const wchar_t kStampName[] = L"Korvane";

const AMOVIESETUP_MEDIATYPE kStampType = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};

// The pins the in-place transform makes; no pin they connect to is named.
const AMOVIESETUP_PIN kStampPins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kStampType},
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kStampType},
};

const AMOVIESETUP_FILTER kStampFilter = {&CLSID_StampFilter, kStampName, MERIT_DO_NOT_USE, 2, kStampPins};

}  // namespace

const CFactoryTemplate g_Templates[] = {
    {kStampName, &CLSID_StampFilter, CStampFilter::CreateInstance, nullptr, &kStampFilter},
    {L"Korvane Property Page", &CLSID_StampProperties, CStampProperties::CreateInstance, nullptr, nullptr},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
