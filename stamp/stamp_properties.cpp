// CStampProperties: the page over the stamp filter, built on CBasePropertyPage with the dialog
// and title of stamp_page.rc.
#include "stamp_properties.h"

#include <commctrl.h>
#include <new>
#include "factory.h"
#include "stamp_page_ids.h"

CUnknown* WINAPI CStampProperties::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    return kf::CreateObject(phr, [outer](HRESULT*) { return new (std::nothrow) CStampProperties(outer); });
}

CStampProperties::CStampProperties(IUnknown* outer)
    : CBasePropertyPage(nullptr, outer, IDD_STAMP_PAGE, IDS_STAMP_PAGE_TITLE) {
    InitCommonControls();
}

HRESULT CStampProperties::OnConnect(IUnknown* object) {
    void* settings = nullptr;
    const HRESULT hr = object->QueryInterface(__uuidof(IStampSettings), &settings);
    if (FAILED(hr) || !settings) {
        m_pStampSettings.Reset();
        return E_NOINTERFACE;
    }
    m_pStampSettings.Attach(static_cast<IStampSettings*>(settings));
    return S_OK;
}

HRESULT CStampProperties::OnDisconnect() {
    if (!m_pStampSettings) return E_UNEXPECTED;
    m_pStampSettings.Reset();
    return S_OK;
}

HRESULT CStampProperties::OnActivate() { return S_OK; }

HRESULT CStampProperties::OnDeactivate() { return S_OK; }

HRESULT CStampProperties::OnApplyChanges() {
    m_bDirty = false;
    return S_OK;
}

INT_PTR CStampProperties::OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:  // TRUE: the dialog manager focuses the first tab stop, the button
        case WM_COMMAND:     // the button has no effect
        case WM_DESTROY: return TRUE;
        default: return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
    }
}
