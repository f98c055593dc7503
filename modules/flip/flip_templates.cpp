// flip.ax: the factory table (the flip filter), its setup record for the filter mapper, and
// the module's own registration forwarders.
#include "factory.h"
#include <cguid.h>
#include <uuids.h>
#include "flip_filter.h"
#include "flip_settings.h"
#include "registration.h"

namespace {

const wchar_t kFlipName[] = L"Flipping Filter";

const AMOVIESETUP_MEDIATYPE kFlipType = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};

// The pins the in-place transform makes; the pin they connect to is named by an empty name.
const AMOVIESETUP_PIN kFlipPins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, L"", 1, &kFlipType},
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"", 1, &kFlipType},
};

const AMOVIESETUP_FILTER kFlipFilter = {&CLSID_FlipFilter, kFlipName, MERIT_DO_NOT_USE, 2, kFlipPins};

}  // namespace

const CFactoryTemplate g_Templates[] = {
    {kFlipName, &CLSID_FlipFilter, CFlipFilter::CreateInstance, nullptr, &kFlipFilter},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
