// Fixtures of the property page tests: a real top-level parent window, a counting page site,
// a counting stand-in for the stamp filter's settings interface, and page info that frees
// its own strings.
#pragma once
#include <windows.h>
#include <ocidl.h>
#include <string>
#include "stamp_settings.h"

namespace kftest {

// A plain visible top-level window to host a page's dialog.
class ParentWindow {
public:
    ParentWindow()
        : m_hwnd(CreateWindowExW(0, L"STATIC", L"page host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr)) {}
    ~ParentWindow() { Destroy(); }
    ParentWindow(const ParentWindow&) = delete;
    ParentWindow& operator=(const ParentWindow&) = delete;
    HWND Get() const { return m_hwnd; }
    void Destroy() {
        if (m_hwnd) DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
    }

private:
    HWND m_hwnd;
};

// Counts its references; the test owns the first one.
class CountingSite : public IPropertyPageSite {
public:
    LONG refs = 1;
    int statusChanges = 0;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP OnStatusChange(DWORD) override {
        ++statusChanges;
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* lcid) override {
        *lcid = 0x0409;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** container) override {
        *container = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
};

// Stands in for the stamp filter: counts references and SetFormat calls. queryResult is what
// a query for IStampSettings gives (S_OK hands the interface out).
class FakeStampSettings : public IStampSettings {
public:
    explicit FakeStampSettings(HRESULT queryResult = S_OK) : m_queryResult(queryResult) {}
    LONG refs = 1;
    int setFormatCalls = 0;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || (riid == __uuidof(IStampSettings) && m_queryResult == S_OK)) {
            *ppv = static_cast<IStampSettings*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return riid == __uuidof(IStampSettings) ? m_queryResult : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP SetFormat(LONG, LONG, LONG) override {
        ++setFormatCalls;
        return S_OK;
    }

private:
    const HRESULT m_queryResult;
};

// PROPPAGEINFO whose strings are freed with it.
struct PageInfo : PROPPAGEINFO {
    PageInfo() : PROPPAGEINFO{} { cb = sizeof(PROPPAGEINFO); }
    ~PageInfo() {
        CoTaskMemFree(pszTitle);
        CoTaskMemFree(pszDocString);
        CoTaskMemFree(pszHelpFile);
    }
    PageInfo(const PageInfo&) = delete;
    PageInfo& operator=(const PageInfo&) = delete;
};

// The pixel size of a dialog of cx x cy dialog units with the font of the given template, as
// the dialog manager computes it for a window made from that template.
inline SIZE DialogUnitsToPixels(HWND dialogFromTemplate, int cx, int cy) {
    RECT r{0, 0, cx, cy};
    MapDialogRect(dialogFromTemplate, &r);
    return SIZE{r.right, r.bottom};
}

inline std::wstring WindowText(HWND hwnd) {
    wchar_t text[256] = {};
    GetWindowTextW(hwnd, text, 256);
    return text;
}

inline std::wstring ClassName(HWND hwnd) {
    wchar_t name[256] = {};
    GetClassNameW(hwnd, name, 256);
    return name;
}

// The child windows of a dialog, in order.
inline int CountChildren(HWND parent) {
    int count = 0;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) ++count;
    return count;
}

}  // namespace kftest
