// CBasePropertyPage: page site, objects, the dialog's life from Activate to Deactivate, page
// info from the resources, the dirty flag and the dialog procedure.
#include "property_page.h"

#include <cstring>
#include "factory.h"
#include "handles.h"
#include "result.h"

namespace {

// Measuring a dialog must not run the page's own message handling.
INT_PTR CALLBACK IgnoreMessages(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Ends a dialog: with the owner cut off first, a destructor that gets here leaves no window
// that would call back into a deleted page.
void DetachAndDestroy(HWND dialog) {
    SetWindowLongPtrW(dialog, DWLP_USER, 0);
    DestroyWindow(dialog);
}

}  // namespace

CBasePropertyPage::CBasePropertyPage(const wchar_t*, IUnknown* outer, int dialogId, int titleId)
    : CUnknown(outer), m_dialogId(dialogId), m_titleId(titleId) {}

CBasePropertyPage::~CBasePropertyPage() {
    if (m_hwnd) DetachAndDestroy(m_hwnd);
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE CBasePropertyPage::NonDelegatingRelease() {
    const LONG left = --m_cRef;
    if (left != 0) return static_cast<ULONG>(left > 0 ? left : 1);
    // Keep the page alive while the teardown calls back into it.
    m_cRef = 1;
    if (m_hwnd) {
        OnDeactivate();  // the dialog goes whatever the page says
        DestroyDialog();
    }
    SetPageSite(nullptr);
    SetObjects(0, nullptr);
    delete this;
    return 0;
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
    if (!site) {
        m_pPageSite.Reset();
        return S_OK;
    }
    if (m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = kf::ComPtr<IPropertyPageSite>(site);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
    if (!rect) return E_POINTER;
    if (m_hwnd) return E_UNEXPECTED;
    // The dialog is a child window: it needs a real parent.
    if (!parent || !IsWindow(parent)) return E_INVALIDARG;
    const HWND dialog = CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(m_dialogId), parent, DialogProc,
                                           reinterpret_cast<LPARAM>(this));
    if (!dialog) return kf::LastErrorResult();
    m_hwnd = dialog;
    // Lets the frame's tab and mnemonic keys reach the page's controls.
    SetWindowLongPtrW(dialog, GWL_EXSTYLE, GetWindowLongPtrW(dialog, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    const HRESULT hr = OnActivate();
    if (FAILED(hr)) {
        DestroyDialog();
        return hr;
    }
    return Move(rect);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
    if (!m_hwnd) return E_UNEXPECTED;
    KF_RETURN_IF_FAILED(OnDeactivate());
    DestroyDialog();
    return S_OK;
}

void CBasePropertyPage::DestroyDialog() {
    const HWND dialog = m_hwnd;
    m_hwnd = nullptr;
    // Cut off first: off the window's thread DestroyWindow fails, and the window must then
    // not keep a pointer to a page that is about to go.
    if (dialog) DetachAndDestroy(dialog);
}

HRESULT CBasePropertyPage::MeasureDialog(SIZE* size) const {
    // The dialog manager alone knows the template's font metrics, so the template is made
    // into a hidden window once and measured.
    const kf::UniqueWindow probe(
        CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(m_dialogId), GetDesktopWindow(), IgnoreMessages, 0));
    if (!probe) return kf::LastErrorResult();
    RECT r{};
    const BOOL measured = GetWindowRect(probe.Get(), &r);
    const HRESULT hr = measured ? S_OK : kf::LastErrorResult();
    size->cx = r.right - r.left;
    size->cy = r.bottom - r.top;
    return hr;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info) return E_POINTER;
    const wchar_t* text = nullptr;  // the resource's own copy, not terminated
    const int length = LoadStringW(g_hInst, static_cast<UINT>(m_titleId), reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || !text) return kf::LastErrorResult();
    SIZE size{};
    KF_RETURN_IF_FAILED(MeasureDialog(&size));
    auto* title = static_cast<LPOLESTR>(CoTaskMemAlloc((length + 1) * sizeof(wchar_t)));
    if (!title) return E_OUTOFMEMORY;
    std::memcpy(title, text, length * sizeof(wchar_t));
    title[length] = L'\0';

    info->cb = sizeof(PROPPAGEINFO);
    info->pszTitle = title;
    info->size = size;
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    // Clearing releases what the page holds; with nothing held there is nothing to release.
    if (count == 0) {
        if (!m_bConnected) return S_OK;
        m_bConnected = false;
        return OnDisconnect();
    }
    if (!objects || !objects[0]) return E_POINTER;
    // A page shows one object; a new one replaces the old.
    if (m_bConnected) {
        m_bConnected = false;
        OnDisconnect();
    }
    const HRESULT hr = OnConnect(objects[0]);
    m_bConnected = SUCCEEDED(hr);
    return hr;
}

STDMETHODIMP CBasePropertyPage::Show(UINT cmdShow) {
    if (!m_hwnd) return E_UNEXPECTED;
    if (cmdShow != SW_SHOW && cmdShow != SW_SHOWNORMAL && cmdShow != SW_HIDE) return E_INVALIDARG;
    ShowWindow(m_hwnd, static_cast<int>(cmdShow));
    InvalidateRect(m_hwnd, nullptr, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT rect) {
    if (!rect) return E_POINTER;
    if (!m_hwnd) return E_UNEXPECTED;
    if (!MoveWindow(m_hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE)) {
        return kf::LastErrorResult();
    }
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::IsPageDirty() { return m_bDirty ? S_OK : S_FALSE; }

STDMETHODIMP CBasePropertyPage::Apply() {
    if (!m_bConnected || !m_pPageSite) return E_UNEXPECTED;
    if (!m_bDirty) return S_OK;
    const HRESULT hr = OnApplyChanges();
    if (SUCCEEDED(hr)) m_bDirty = false;
    return hr;
}

STDMETHODIMP CBasePropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

STDMETHODIMP CBasePropertyPage::TranslateAccelerator(MSG*) { return E_NOTIMPL; }

HRESULT CBasePropertyPage::OnConnect(IUnknown*) { return S_OK; }
HRESULT CBasePropertyPage::OnDisconnect() { return S_OK; }
HRESULT CBasePropertyPage::OnActivate() { return S_OK; }
HRESULT CBasePropertyPage::OnDeactivate() { return S_OK; }
HRESULT CBasePropertyPage::OnApplyChanges() { return S_OK; }

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        reinterpret_cast<CBasePropertyPage*>(lParam)->m_hwnd = hwnd;
    }
    // Nothing reaches the page before WM_INITDIALOG or after it let go of the window.
    auto* page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!page) return FALSE;
    const INT_PTR result = page->OnReceiveMessage(hwnd, msg, wParam, lParam);
    if (msg == WM_NCDESTROY) {
        // The window is gone, also when its parent took it down before Deactivate.
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        page->m_hwnd = nullptr;
    }
    return result;
}
