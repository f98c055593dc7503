// show_stamp_page: shows the stamp filter's property pages in the system's property frame, as
// a host's "Properties" command does. Needs korvane.ax registered (regsvr32). It runs until the
// frame is closed; scripts/screenshot-page.sh uses it to picture the page.
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>
#include <cstdio>
#include "com_ptr.h"
#include "stamp_settings.h"

namespace {

// COM for the thread, for as long as main runs.
struct ComApartment {
    HRESULT hr = CoInitialize(nullptr);
    ~ComApartment() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};

// The page list a filter hands out, freed with it.
struct PageList : CAUUID {
    PageList() : CAUUID{0, nullptr} {}
    ~PageList() { CoTaskMemFree(pElems); }
    PageList(const PageList&) = delete;
    PageList& operator=(const PageList&) = delete;
};

int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "show_stamp_page: %s failed: 0x%08lx\n", what, static_cast<unsigned long>(hr));
    return 1;
}

}  // namespace

int main() {
    ComApartment com;
    if (FAILED(com.hr)) return Fail("CoInitialize", com.hr);
    kf::ComPtr<IUnknown> filter;
    HRESULT hr = CoCreateInstance(CLSID_StampFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, filter.PutVoid());
    if (FAILED(hr)) return Fail("creating the stamp filter (is korvane.ax registered?)", hr);
    kf::ComPtr<ISpecifyPropertyPages> specify;
    hr = filter.As(specify);
    if (FAILED(hr)) return Fail("ISpecifyPropertyPages", hr);
    PageList pages;
    hr = specify->GetPages(&pages);
    if (FAILED(hr)) return Fail("GetPages", hr);
    IUnknown* objects[] = {filter.Get()};
    hr = OleCreatePropertyFrame(nullptr, 40, 40, L"Korvane", 1, objects, pages.cElems, pages.pElems,
                                MAKELCID(0x0409, SORT_DEFAULT), 0, nullptr);
    if (FAILED(hr)) return Fail("OleCreatePropertyFrame", hr);
    return 0;
}
