// The stamp page as a host gets it: by its class identifier through korvane.ax's class
// object, with the dialog and the title from the module's own resources.
#include <gtest/gtest.h>

#include <string>
#include "com_ptr.h"
#include "page_test_support.h"
#include "stamp_page_ids.h"
#include "stamp_settings.h"

using namespace pagetest;

namespace {

// korvane.ax beside this program, loaded for the test's duration.
class KorvaneModule {
public:
    KorvaneModule() {
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring file(path);
        file.resize(file.find_last_of(L"\\/") + 1);
        file += L"korvane.ax";
        m_module = LoadLibraryW(file.c_str());
    }
    ~KorvaneModule() { if (m_module) FreeLibrary(m_module); }
    KorvaneModule(const KorvaneModule&) = delete;
    KorvaneModule& operator=(const KorvaneModule&) = delete;

    bool Loaded() const { return m_module != nullptr; }
    HRESULT Create(REFCLSID clsid, REFIID iid, void** object) const {
        using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        auto get = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
        if (!get) return E_FAIL;
        kf::ComPtr<IClassFactory> factory;
        KF_RETURN_IF_FAILED(get(clsid, IID_IClassFactory, factory.PutVoid()));
        return factory->CreateInstance(nullptr, iid, object);
    }
    HRESULT CanUnloadNow() const {
        using CanUnload = HRESULT(STDAPICALLTYPE*)();
        auto can = reinterpret_cast<CanUnload>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "DllCanUnloadNow")));
        return can ? can() : E_FAIL;
    }

private:
    HMODULE m_module = nullptr;
};

}  // namespace

TEST(StampPageThroughTheModule, IsCreatedByItsClassIdentifierAndShowsItsDialog) {
    KorvaneModule korvane;
    ASSERT_TRUE(korvane.Loaded());
    {
        // Declared before the page, so they outlive it: its last release lets go of them.
        CountingSite site;
        ParentWindow parent;
        kf::ComPtr<IPropertyPage> page;
        ASSERT_EQ(korvane.Create(CLSID_StampProperties, IID_IPropertyPage, page.PutVoid()), S_OK);
        kf::ComPtr<IUnknown> filter;
        ASSERT_EQ(korvane.Create(CLSID_StampFilter, IID_IUnknown, filter.PutVoid()), S_OK);
        EXPECT_EQ(korvane.CanUnloadNow(), S_FALSE);

        PageInfo info;
        ASSERT_EQ(page->GetPageInfo(&info), S_OK);
        ASSERT_NE(info.pszTitle, nullptr);
        EXPECT_STREQ(info.pszTitle, L"Korvane Properties");  // the module's own string table

        IUnknown* objects[] = {filter.Get()};
        ASSERT_EQ(page->SetObjects(1, objects), S_OK);
        ASSERT_EQ(page->SetPageSite(&site), S_OK);
        const RECT rect{0, 0, info.size.cx, info.size.cy};
        ASSERT_EQ(page->Activate(parent.Get(), &rect, FALSE), S_OK);
        const HWND dialog = GetWindow(parent.Get(), GW_CHILD);
        const HWND button = GetDlgItem(dialog, IDC_STAMP_SAMPLE);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(WindowText(button), L"&Sample");
        SendMessageW(button, BM_CLICK, 0, 0);
        EXPECT_EQ(page->IsPageDirty(), S_FALSE);
        EXPECT_EQ(page->Apply(), S_OK);
        EXPECT_EQ(page->Deactivate(), S_OK);
        EXPECT_FALSE(IsWindow(dialog));

        kf::ComPtr<IStampSettings> notThePage;
        EXPECT_EQ(page->QueryInterface(__uuidof(IStampSettings), notThePage.PutVoid()), E_NOINTERFACE);
    }
    EXPECT_EQ(korvane.CanUnloadNow(), S_OK);  // the page and the filter are gone
}
