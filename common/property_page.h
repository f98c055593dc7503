// CBasePropertyPage: IPropertyPage on a CUnknown for pages built from a dialog resource and a
// title string in the module's resources (g_hInst). A derived page gives the two resource ids
// and overrides the On* hooks; the base owns the page site, the dialog window and the dirty
// flag, and turns IPropertyPage calls into those hooks.
#pragma once
#include <windows.h>
#include <ocidl.h>
#include "com_ptr.h"
#include "unknown.h"

class CBasePropertyPage : public CUnknown, public IPropertyPage {
public:
    // name is not used: it stays because the page's contract fixes what it passes.
    CBasePropertyPage(const wchar_t* name, IUnknown* outer, int dialogId, int titleId);
    ~CBasePropertyPage() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // The last release lets go of the page site and the objects (OnDisconnect) and destroys a
    // dialog that is still up before the page is deleted.
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // IPropertyPage
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
    STDMETHODIMP Show(UINT cmdShow) override;
    STDMETHODIMP Move(LPCRECT rect) override;
    STDMETHODIMP IsPageDirty() override;
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR helpDir) override;
    STDMETHODIMP TranslateAccelerator(MSG* msg) override;

    // Hooks for the derived page. OnConnect gets the first object SetObjects is given; a
    // failure leaves the page unconnected. OnDisconnect runs when the objects of a connected
    // page are cleared or replaced; clearing an unconnected page is S_OK and calls nothing.
    virtual HRESULT OnConnect(IUnknown* object);
    virtual HRESULT OnDisconnect();
    // After the dialog is made / before it is destroyed.
    virtual HRESULT OnActivate();
    virtual HRESULT OnDeactivate();
    // Apply on a dirty page; success clears the dirty flag.
    virtual HRESULT OnApplyChanges();
    // Every dialog message from WM_INITDIALOG on; the result is the dialog procedure's.
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

protected:
    bool m_bDirty = false;
    HWND m_hwnd = nullptr;  // the dialog while the page is active
    kf::ComPtr<IPropertyPageSite> m_pPageSite;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    HRESULT MeasureDialog(SIZE* size) const;
    void DestroyDialog();

    const int m_dialogId;
    const int m_titleId;
    bool m_bConnected = false;  // OnConnect succeeded and no OnDisconnect since
};
