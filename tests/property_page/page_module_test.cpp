// The stamp page as a host gets it: by its class identifier through korvane.ax's class
// object, with the dialog and the title from the module's own resources.
#include <gtest/gtest.h>

#include <olectl.h>
#include <string>
#include "com_ptr.h"
#include "page_test_support.h"
#include "stamp_page_ids.h"
#include "stamp_settings.h"

using namespace kftest;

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
    ~KorvaneModule() {
        if (m_module) FreeLibrary(m_module);
    }
    KorvaneModule(const KorvaneModule&) = delete;
    KorvaneModule& operator=(const KorvaneModule&) = delete;

    bool Loaded() const { return m_module != nullptr; }
    HRESULT ClassObject(REFCLSID clsid, IClassFactory** factory) const {
        using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        auto get = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
        if (!get) return E_FAIL;
        return get(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory));
    }
    HRESULT Create(REFCLSID clsid, REFIID iid, void** object) const {
        kf::ComPtr<IClassFactory> factory;
        KF_RETURN_IF_FAILED(ClassObject(clsid, factory.Put()));
        return factory->CreateInstance(nullptr, iid, object);
    }
    HRESULT CanUnloadNow() const {
        using CanUnload = HRESULT(STDAPICALLTYPE*)();
        auto can = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(m_module, "DllCanUnloadNow")));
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

namespace {

// COM for the test's thread.
struct ComApartment {
    HRESULT hr = CoInitialize(nullptr);
    ~ComApartment() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};

// Runs inside the property frame's modal loop on a thread timer: finds the page's button
// among this thread's windows, notes what it shows, presses it and closes the frame with OK.
// A frame without the page is closed too after a bounded number of ticks, so the test
// cannot hang.
struct FrameDriver {
    static HWND button;
    static std::wstring text;
    static int ticks;
    static bool closed;

    static BOOL CALLBACK FindButton(HWND hwnd, LPARAM) {
        if (GetDlgCtrlID(hwnd) == IDC_STAMP_SAMPLE && WindowText(hwnd) == L"&Sample") {
            button = hwnd;
            return FALSE;
        }
        return TRUE;
    }
    static BOOL CALLBACK SearchTopLevel(HWND hwnd, LPARAM) {
        EnumChildWindows(hwnd, FindButton, 0);
        return button ? FALSE : TRUE;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        if (closed) return;
        ++ticks;
        EnumThreadWindows(GetCurrentThreadId(), SearchTopLevel, 0);
        if (!button && ticks < 200) return;
        closed = true;
        if (!button) {
            EnumThreadWindows(GetCurrentThreadId(), CloseTopLevel, 0);
            return;
        }
        text = WindowText(button);
        SendMessageW(button, BM_CLICK, 0, 0);
        PostMessageW(GetAncestor(button, GA_ROOT), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    static BOOL CALLBACK CloseTopLevel(HWND hwnd, LPARAM) {
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        return TRUE;
    }
};
HWND FrameDriver::button = nullptr;
std::wstring FrameDriver::text;
int FrameDriver::ticks = 0;
bool FrameDriver::closed = false;

}  // namespace

// The system property frame creates the page by its class identifier (from the class object
// that korvane.ax hands out, registered for this process only, so the registry stays as it
// is), shows it over a stamp filter, and OK closes it with the page released.
TEST(StampPageThroughTheModule, ShowsInTheSystemPropertyFrame) {
    ComApartment com;
    ASSERT_TRUE(SUCCEEDED(com.hr));
    KorvaneModule korvane;
    ASSERT_TRUE(korvane.Loaded());
    {
        kf::ComPtr<IClassFactory> pages;
        ASSERT_EQ(korvane.ClassObject(CLSID_StampProperties, pages.Put()), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(CLSID_StampProperties, pages.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookie),
                  S_OK);
        kf::ComPtr<IUnknown> filter;
        ASSERT_EQ(korvane.Create(CLSID_StampFilter, IID_IUnknown, filter.PutVoid()), S_OK);

        const UINT_PTR timer = SetTimer(nullptr, 0, 20, &FrameDriver::Tick);
        ASSERT_NE(timer, 0u);
        IUnknown* objects[] = {filter.Get()};
        CLSID pageList[] = {CLSID_StampProperties};
        const HRESULT shown = OleCreatePropertyFrame(nullptr, 0, 0, L"Korvane", 1, objects, 1, pageList, 0x0409, 0,
                                                     nullptr);
        KillTimer(nullptr, timer);
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
        EXPECT_EQ(shown, S_OK);
        EXPECT_TRUE(FrameDriver::closed);
        EXPECT_NE(FrameDriver::button, nullptr);
        EXPECT_EQ(FrameDriver::text, L"&Sample");
        EXPECT_FALSE(IsWindow(FrameDriver::button));  // the frame took the page down
    }
    CoFreeUnusedLibraries();
    EXPECT_EQ(korvane.CanUnloadNow(), S_OK);  // the frame let go of the page and the filter
}
