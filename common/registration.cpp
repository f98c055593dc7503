// AMovieDllRegisterServer2: writes or removes the class keys (name, InprocServer32 with the
// module's path and the threading model) and registers or unregisters each filter with the
// system filter mapper, IFilterMapper2 where there is one and the legacy IFilterMapper else.
// The module path is read and written as wide text, so modules in folders whose names fall
// outside the ANSI code page, or whose paths are longer than MAX_PATH, register their true path.
#include "registration.h"
#include <strmif.h>
#include <uuids.h>
#include <new>
#include <string>
#include "com_ptr.h"
#include "handles.h"
#include "result.h"

namespace {

// The mapper's answer for a filter it has no registration of; not a failure here.
const HRESULT kNotRegisteredBefore = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// Longest path the system can hand out, in characters.
const DWORD kLongestPath = 32768;

// Balances the caller's COM initialisation: a thread already in another apartment keeps it.
class ComApartment {
public:
    ComApartment() : m_hr(CoInitialize(nullptr)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }

private:
    HRESULT m_hr;
};

HRESULT ReadModulePath(HMODULE module, std::wstring& path) {
    try {
        for (DWORD size = MAX_PATH;; size *= 2) {
            path.assign(size, L'\0');
            const DWORD length = GetModuleFileNameW(module, &path[0], size);
            if (length == 0) return kf::FromWin32(GetLastError());
            if (length < size) {
                path.resize(length);
                return S_OK;
            }
            if (size >= kLongestPath) return kf::FromWin32(ERROR_FILENAME_EXCED_RANGE);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// "CLSID\{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
struct ClassKeyName {
    explicit ClassKeyName(REFCLSID clsid) {
        lstrcpyW(text, L"CLSID\\");
        StringFromGUID2(clsid, text + 6, 39);
    }
    wchar_t text[6 + 39];
};

LONG WriteString(HKEY key, const wchar_t* valueName, const wchar_t* data) {
    const DWORD bytes = static_cast<DWORD>((lstrlenW(data) + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), bytes);
}

LONG CreateKey(HKEY parent, const wchar_t* name, kf::UniqueKey& key) {
    return RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | KEY_CREATE_SUB_KEY,
                           nullptr, key.Put(), nullptr);
}

LONG WriteClassEntries(const CFactoryTemplate& row, const wchar_t* modulePath) {
    kf::UniqueKey classKey;
    LONG error = CreateKey(HKEY_CLASSES_ROOT, ClassKeyName(*row.m_ClsID).text, classKey);
    if (error == ERROR_SUCCESS) error = WriteString(classKey.Get(), nullptr, row.m_Name);
    kf::UniqueKey serverKey;
    if (error == ERROR_SUCCESS) error = CreateKey(classKey.Get(), L"InprocServer32", serverKey);
    if (error == ERROR_SUCCESS) error = WriteString(serverKey.Get(), nullptr, modulePath);
    if (error == ERROR_SUCCESS) error = WriteString(serverKey.Get(), L"ThreadingModel", L"Both");
    return error;
}

const CLSID& ClassOrNull(const CLSID* clsid) { return clsid ? *clsid : CLSID_NULL; }

HRESULT UpdateRow(IFilterMapper2* mapper, const AMOVIESETUP_FILTER& filter, bool registering) {
    HRESULT hr = mapper->UnregisterFilter(nullptr, nullptr, *filter.clsID);
    if (!registering) return hr;
    REGFILTER2 record = {};
    record.dwVersion = 1;
    record.dwMerit = filter.dwMerit;
    record.cPins = filter.nPins;
    record.rgPins = filter.lpPin;
    return mapper->RegisterFilter(*filter.clsID, filter.strName, nullptr, nullptr, nullptr, &record);
}

// The legacy mapper takes the filter, then each pin and each of its types one call at a time;
// the first failure ends the row.
HRESULT UpdateRow(IFilterMapper* mapper, const AMOVIESETUP_FILTER& filter, bool registering) {
    const CLSID& clsid = *filter.clsID;
    HRESULT hr = mapper->UnregisterFilter(clsid);
    if (!registering) return hr;
    hr = mapper->RegisterFilter(clsid, filter.strName, filter.dwMerit);
    for (UINT p = 0; SUCCEEDED(hr) && p < filter.nPins; ++p) {
        const AMOVIESETUP_PIN& pin = filter.lpPin[p];
        hr = mapper->RegisterPin(clsid, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                                 ClassOrNull(pin.clsConnectsToFilter), pin.strConnectsToPin);
        for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
            hr = mapper->RegisterPinType(clsid, pin.strName, ClassOrNull(pin.lpMediaType[t].clsMajorType),
                                         ClassOrNull(pin.lpMediaType[t].clsMinorType));
        }
    }
    return hr;
}

template <class Mapper>
HRESULT UpdateRows(Mapper* mapper, const CFactoryTemplate* rows, int count, bool registering) {
    HRESULT hr = S_OK;
    for (int i = 0; i < count; ++i) {
        if (!rows[i].m_pAMovieSetup_Filter) continue;
        hr = UpdateRow(mapper, *rows[i].m_pAMovieSetup_Filter, registering);
        if (hr == kNotRegisteredBefore) hr = S_OK;
        if (FAILED(hr)) break;
    }
    return hr;
}

HRESULT UpdateFilterMapper(const CFactoryTemplate* rows, int count, bool registering) {
    kf::ComPtr<IFilterMapper2> mapper2;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  mapper2.PutVoid());
    if (SUCCEEDED(hr)) return UpdateRows(mapper2.Get(), rows, count, registering);
    kf::ComPtr<IFilterMapper> mapper;
    hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, mapper.PutVoid());
    if (FAILED(hr)) return hr;
    return UpdateRows(mapper.Get(), rows, count, registering);
}

HRESULT UpdateFilterMapperInApartment(const CFactoryTemplate* rows, int count, bool registering) {
    ComApartment apartment;
    const HRESULT hr = UpdateFilterMapper(rows, count, registering);
    CoFreeUnusedLibraries();
    return hr;
}

}  // namespace

namespace kf {

HRESULT RegisterServerTable(const CFactoryTemplate* rows, int count, HMODULE module, bool registering) {
    std::wstring path;
    KF_RETURN_IF_FAILED(ReadModulePath(module, path));

    if (registering) {
        for (int i = 0; i < count; ++i) {
            const LONG error = WriteClassEntries(rows[i], path.c_str());
            if (error != ERROR_SUCCESS) return kf::FromWin32(static_cast<DWORD>(error));
        }
        return UpdateFilterMapperInApartment(rows, count, true);
    }

    KF_RETURN_IF_FAILED(UpdateFilterMapperInApartment(rows, count, false));
    // A key that is already gone is what unregistering wants.
    for (int i = 0; i < count; ++i) {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKeyName(*rows[i].m_ClsID).text);
    }
    return S_OK;
}

}  // namespace kf

STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
    return kf::RegisterServerTable(g_Templates, g_cTemplates, g_hInst, bRegister != FALSE);
}
