// CStampProperties: the stamp filter's property page. It holds the filter's IStampSettings
// while it is connected and shows a dialog with one inert button; it never changes the
// filter's settings and never becomes dirty.
#pragma once
#include "property_page.h"
#include "stamp_settings.h"

class CStampProperties : public CBasePropertyPage {
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    explicit CStampProperties(IUnknown* outer);

    kf::ComPtr<IStampSettings> m_pStampSettings;  // null while not connected
};
