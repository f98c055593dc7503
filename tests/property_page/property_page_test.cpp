// CBasePropertyPage through a small test page: which hook runs when, the dialog's life, the
// page site and objects, page info from the resources, and bad calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>
#include "com_ptr.h"
#include "page_test_support.h"
#include "property_page.h"
#include "test_page_ids.h"

using namespace kftest;

namespace {

// What the test page saw; kept outside the page so that it outlives it.
struct Journal {
    // Hook names in the order they ran. The tests compare the whole list, so an extra, missing or
    // reordered hook call shows up as a mismatch.
    std::vector<std::string> calls;
    // What the hooks hand back to the base class; a test sets one before the call to make that
    // hook fail. OnDisconnect has no such setting and returns S_OK.
    HRESULT connectResult = S_OK, activateResult = S_OK, deactivateResult = S_OK, applyResult = S_OK;
    // Set from inside the hooks and null if the window was not alive at that moment, so comparing
    // one with the dialog shows both that the hook ran and that the window still existed then.
    HWND dialogAtActivate = nullptr, dialogAtDeactivate = nullptr, dialogAtInit = nullptr;
    // Holds no reference; it is kept for identity checks.
    IUnknown* connected = nullptr;
    int commands = 0;
};

// Records each hook; its button makes it dirty.
class CTestPage : public CBasePropertyPage {
public:
    CTestPage(Journal& journal, int dialogId = IDD_TEST_PAGE, int titleId = IDS_TEST_TITLE)
        : CBasePropertyPage(nullptr, nullptr, dialogId, titleId), m_journal(journal) {}
    // The journal is written here too, so it must outlive the page.
    ~CTestPage() override { m_journal.calls.push_back("deleted"); }

    HRESULT OnConnect(IUnknown* object) override {
        m_journal.calls.push_back("connect");
        // Recorded before the result is known, so a refused object stays here as well until a
        // later connect or disconnect overwrites it.
        m_journal.connected = object;
        return m_journal.connectResult;
    }
    HRESULT OnDisconnect() override {
        m_journal.calls.push_back("disconnect");
        m_journal.connected = nullptr;
        return S_OK;
    }
    HRESULT OnActivate() override {
        m_journal.calls.push_back("activate");
        m_journal.dialogAtActivate = IsWindow(m_hwnd) ? m_hwnd : nullptr;
        return m_journal.activateResult;
    }
    HRESULT OnDeactivate() override {
        m_journal.calls.push_back("deactivate");
        m_journal.dialogAtDeactivate = IsWindow(m_hwnd) ? m_hwnd : nullptr;
        return m_journal.deactivateResult;
    }
    HRESULT OnApplyChanges() override {
        m_journal.calls.push_back("apply");
        return m_journal.applyResult;
    }
    INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
        // Notes the handle only if m_hwnd already equals it, then falls through, so the base class
        // still handles WM_INITDIALOG.
        if (msg == WM_INITDIALOG) m_journal.dialogAtInit = m_hwnd == hwnd ? hwnd : nullptr;
        if (msg == WM_COMMAND && LOWORD(wParam) == IDC_TEST_BUTTON) {
            ++m_journal.commands;
            // The base class's flag, which the tests read back through IsPageDirty. Returning TRUE
            // marks the command as handled, and the base handler does not see it.
            m_bDirty = true;
            return TRUE;
        }
        return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
    }
    HWND Dialog() const { return m_hwnd; }

private:
    Journal& m_journal;
};

// A test page held through its IPropertyPage, as a frame holds it.
class BasePage : public ::testing::Test {
protected:
    // Takes a temporary reference so that the count is not zero during the query. Once it is
    // released, ppage holds the one remaining reference, so ppage.Reset() in a test is the last
    // release and deletes the page.
    void SetUp() override {
        page = new CTestPage(journal);
        page->NonDelegatingAddRef();
        ASSERT_EQ(page->NonDelegatingQueryInterface(IID_IPropertyPage, ppage.PutVoid()), S_OK);
        page->NonDelegatingRelease();
    }
    // Sets both the object and the site, because Apply returns E_UNEXPECTED when either is
    // missing.
    void Connect() {
        IUnknown* objects[] = {&object};
        ASSERT_EQ(ppage->SetObjects(1, objects), S_OK);
        ASSERT_EQ(ppage->SetPageSite(&site), S_OK);
    }
    HWND Activate() {
        // Left 5, top 7, right 205, bottom 107: a dialog of 200 by 100 pixels at (5, 7) in the
        // parent, the numbers that the placement test checks.
        const RECT rect{5, 7, 205, 107};
        EXPECT_EQ(ppage->Activate(parent.Get(), &rect, FALSE), S_OK);
        return page->Dialog();
    }
    // SendMessageW returns after the button has sent its WM_COMMAND to the dialog, so the journal
    // is up to date on the next line.
    void ClickButton(HWND dialog) { SendMessageW(GetDlgItem(dialog, IDC_TEST_BUTTON), BM_CLICK, 0, 0); }

    // Members are destroyed in reverse order: ppage goes first, while the object, site, parent and
    // journal that the page may still use on its last release exist. Keep ppage below them.
    Journal journal;
    ParentWindow parent;
    CountingSite site;
    FakeStampSettings object;
    // Not counted; valid only while ppage or another reference keeps the page alive.
    CTestPage* page = nullptr;
    kf::ComPtr<IPropertyPage> ppage;
};

}  // namespace

TEST_F(BasePage, AnswersIPropertyPageAndCountsAsALiveObject) {
    // Taken while the page is alive, so deleting it must bring the count to one less.
    const LONG live = kf::LiveObjectCount();
    kf::ComPtr<IUnknown> unknown;
    EXPECT_EQ(ppage->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
    kf::ComPtr<IPropertyPage2> other;
    EXPECT_EQ(ppage->QueryInterface(IID_IPropertyPage2, other.PutVoid()), E_NOINTERFACE);
    EXPECT_FALSE(other);
    // This pointer holds a reference of its own; with it still set, the reset of ppage would not
    // delete the page.
    unknown.Reset();
    ppage.Reset();
    EXPECT_EQ(kf::LiveObjectCount(), live - 1);
    EXPECT_EQ(journal.calls.back(), "deleted");
}

TEST_F(BasePage, HoldsOnePageSiteAndLetsGoOfItOnRelease) {
    EXPECT_EQ(ppage->SetPageSite(&site), S_OK);
    // One reference is the test's own and the second is the page's.
    EXPECT_EQ(site.refs, 2);
    CountingSite second;
    // A second site is refused and gains no reference; the first has to be cleared with null
    // before another is accepted.
    EXPECT_EQ(ppage->SetPageSite(&second), E_UNEXPECTED);
    EXPECT_EQ(second.refs, 1);
    EXPECT_EQ(ppage->SetPageSite(nullptr), S_OK);
    EXPECT_EQ(site.refs, 1);
    EXPECT_EQ(ppage->SetPageSite(&second), S_OK);
    ppage.Reset();
    EXPECT_EQ(second.refs, 1);
}

TEST_F(BasePage, SetObjectsConnectsTheFirstObjectAndClearingDisconnects) {
    FakeStampSettings another;
    IUnknown* objects[] = {&object, &another};
    EXPECT_EQ(ppage->SetObjects(2, objects), S_OK);
    EXPECT_EQ(journal.connected, &object);
    IUnknown* replacement[] = {&another};
    // Replacing the object without clearing first must disconnect the old one before connecting
    // the new one, hence the disconnect between the two connects in the expected list.
    EXPECT_EQ(ppage->SetObjects(1, replacement), S_OK);
    EXPECT_EQ(journal.connected, &another);
    EXPECT_EQ(ppage->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(journal.connected, nullptr);
    const std::vector<std::string> expected{"connect", "disconnect", "connect", "disconnect"};
    EXPECT_EQ(journal.calls, expected);
}

// Clearing releases what the page holds: with nothing held (before any object, after a
// failed connection, a second time) it succeeds and calls no hook.
TEST_F(BasePage, ClearingAPageThatHoldsNothingSucceedsWithoutADisconnect) {
    EXPECT_EQ(ppage->SetObjects(0, nullptr), S_OK);
    EXPECT_TRUE(journal.calls.empty());
    IUnknown* objects[] = {&object};
    ASSERT_EQ(ppage->SetObjects(1, objects), S_OK);
    EXPECT_EQ(ppage->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(ppage->SetObjects(0, nullptr), S_OK);
    journal.connectResult = E_NOINTERFACE;
    EXPECT_EQ(ppage->SetObjects(1, objects), E_NOINTERFACE);
    EXPECT_EQ(ppage->SetObjects(0, nullptr), S_OK);
    // Of the four clearing calls only the one after the successful connection adds a disconnect.
    // The last connect is the refused one, and the clearing after it adds nothing.
    const std::vector<std::string> expected{"connect", "disconnect", "connect"};
    EXPECT_EQ(journal.calls, expected);
}

TEST_F(BasePage, SetObjectsRefusesMissingObjects) {
    IUnknown* none[] = {nullptr};
    // A null array and a null entry in a valid array are separate cases; both must be caught
    // before OnConnect runs.
    EXPECT_EQ(ppage->SetObjects(1, nullptr), E_POINTER);
    EXPECT_EQ(ppage->SetObjects(1, none), E_POINTER);
    EXPECT_TRUE(journal.calls.empty());
}

TEST_F(BasePage, AFailedConnectionLeavesThePageUnconnected) {
    journal.connectResult = E_NOINTERFACE;
    IUnknown* objects[] = {&object};
    EXPECT_EQ(ppage->SetObjects(1, objects), E_NOINTERFACE);
    // With the site in place, the missing object is what makes the next Apply fail.
    ASSERT_EQ(ppage->SetPageSite(&site), S_OK);
    EXPECT_EQ(ppage->Apply(), E_UNEXPECTED);  // nothing to apply to
    // A later object is connected without a disconnect from the failed one first.
    journal.connectResult = S_OK;
    EXPECT_EQ(ppage->SetObjects(1, objects), S_OK);
    const std::vector<std::string> expected{"connect", "connect"};
    EXPECT_EQ(journal.calls, expected);
}

TEST_F(BasePage, LastReleaseDisconnectsAndLetsGoOfTheSite) {
    Connect();
    ppage.Reset();
    EXPECT_EQ(site.refs, 1);
    // The disconnect has to come before the destructor: once ~CTestPage has run, a virtual call
    // from the base destructor no longer reaches this class's OnDisconnect.
    const std::vector<std::string> expected{"connect", "disconnect", "deleted"};
    EXPECT_EQ(journal.calls, expected);
}

TEST_F(BasePage, ActivateMakesTheDialogAsAHiddenChildAtTheRectangle) {
    const HWND dialog = Activate();
    ASSERT_TRUE(IsWindow(dialog));
    EXPECT_EQ(journal.dialogAtInit, dialog);  // m_hwnd is set when the page first hears of it
    EXPECT_EQ(journal.dialogAtActivate, dialog);
    EXPECT_EQ(GetParent(dialog), parent.Get());
    EXPECT_TRUE(GetWindowLongW(dialog, GWL_STYLE) & WS_CHILD);
    EXPECT_TRUE(GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    EXPECT_FALSE(IsWindowVisible(dialog));
    ASSERT_NE(GetDlgItem(dialog, IDC_TEST_BUTTON), nullptr);
    EXPECT_EQ(WindowText(GetDlgItem(dialog, IDC_TEST_BUTTON)), L"&Dirty");
    RECT r{};
    GetWindowRect(dialog, &r);
    // GetWindowRect gives screen coordinates. Mapping the two corner points into the parent's
    // client area makes them comparable with the rectangle passed to Activate.
    MapWindowPoints(HWND_DESKTOP, parent.Get(), reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.top, 7);
    EXPECT_EQ(r.right - r.left, 200);
    EXPECT_EQ(r.bottom - r.top, 100);

    EXPECT_EQ(ppage->Show(SW_SHOW), S_OK);
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(ppage->Show(SW_MAXIMIZE), E_INVALIDARG);
    EXPECT_EQ(ppage->Show(SW_HIDE), S_OK);
    EXPECT_FALSE(IsWindowVisible(dialog));
    const RECT moved{0, 0, 50, 40};
    EXPECT_EQ(ppage->Move(&moved), S_OK);
    GetWindowRect(dialog, &r);
    // The rectangle is in screen coordinates again, but a width does not depend on the origin, so
    // no mapping is needed.
    EXPECT_EQ(r.right - r.left, 50);
    EXPECT_EQ(ppage->Move(nullptr), E_POINTER);

    const RECT rect{0, 0, 10, 10};
    EXPECT_EQ(ppage->Activate(parent.Get(), &rect, FALSE), E_UNEXPECTED);  // one dialog at a time
    // The refused call must leave the first dialog in place.
    EXPECT_EQ(page->Dialog(), dialog);
}

TEST_F(BasePage, DeactivateDestroysTheDialogAfterOnDeactivate) {
    const HWND dialog = Activate();
    EXPECT_EQ(ppage->Deactivate(), S_OK);
    EXPECT_EQ(journal.dialogAtDeactivate, dialog);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(page->Dialog(), nullptr);
    EXPECT_EQ(ppage->Deactivate(), E_UNEXPECTED);
    // It can be shown again.
    const HWND again = Activate();
    EXPECT_TRUE(IsWindow(again));
    const std::vector<std::string> expected{"activate", "deactivate", "activate"};
    EXPECT_EQ(journal.calls, expected);
}

TEST_F(BasePage, WithoutADialogWindowCallsAreRefused) {
    const RECT rect{0, 0, 10, 10};
    // The arguments are wrong in two ways, each with its own error: no rectangle gives E_POINTER,
    // no parent gives E_INVALIDARG. Neither may reach OnActivate.
    EXPECT_EQ(ppage->Activate(parent.Get(), nullptr, FALSE), E_POINTER);
    EXPECT_EQ(ppage->Activate(nullptr, &rect, FALSE), E_INVALIDARG);
    EXPECT_EQ(ppage->Show(SW_SHOW), E_UNEXPECTED);
    EXPECT_EQ(ppage->Move(&rect), E_UNEXPECTED);
    EXPECT_EQ(ppage->Deactivate(), E_UNEXPECTED);
    EXPECT_TRUE(journal.calls.empty());
}

TEST_F(BasePage, AFailingOnActivateLeavesNoDialog) {
    journal.activateResult = E_FAIL;
    const RECT rect{0, 0, 10, 10};
    EXPECT_EQ(ppage->Activate(parent.Get(), &rect, FALSE), E_FAIL);
    // OnActivate runs when the window already exists, so its failure means that the window has to
    // be destroyed again.
    EXPECT_FALSE(IsWindow(journal.dialogAtActivate));
    EXPECT_EQ(page->Dialog(), nullptr);
    EXPECT_EQ(ppage->Deactivate(), E_UNEXPECTED);
}

TEST_F(BasePage, AFailingOnDeactivateKeepsTheDialogUntilRelease) {
    const HWND dialog = Activate();
    journal.deactivateResult = E_FAIL;
    EXPECT_EQ(ppage->Deactivate(), E_FAIL);
    // A failing hook vetoes the deactivation, and the window stays.
    EXPECT_TRUE(IsWindow(dialog));
    ppage.Reset();  // the last release takes the dialog down all the same
    EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(BasePage, ReleasingAnActivePageDestroysItsDialog) {
    const HWND dialog = Activate();
    ppage.Reset();
    EXPECT_FALSE(IsWindow(dialog));
    // Release goes through OnDeactivate as well, with the window still alive, just as an explicit
    // Deactivate does.
    EXPECT_EQ(journal.dialogAtDeactivate, dialog);
}

TEST_F(BasePage, ReleasedOffTheDialogsThreadItLeavesTheDialogNoPointerToThePage) {
    const HWND dialog = Activate();
    // The dialog finds its page through this slot. If the page is deleted while the window lives
    // on, the slot must be cleared, or the next message would be sent through a dangling pointer.
    ASSERT_EQ(GetWindowLongPtrW(dialog, DWLP_USER), reinterpret_cast<LONG_PTR>(page));
    // A frame may let go of its pages on another thread; DestroyWindow fails there.
    std::thread([&] { ppage.Reset(); }).join();
    ASSERT_TRUE(IsWindow(dialog)) << "the window belongs to this thread";
    EXPECT_EQ(GetWindowLongPtrW(dialog, DWLP_USER), 0) << "the window still points to the deleted page";
    // Back on the owning thread, the destruction works and sends the dialog its last messages with
    // no page behind it.
    DestroyWindow(dialog);
    EXPECT_EQ(journal.commands, 0);
}

TEST_F(BasePage, ADialogTakenDownWithItsParentIsForgotten) {
    const HWND dialog = Activate();
    // Destroying the parent destroys its child windows without any call to the page, so the page
    // has to drop its handle when the window goes.
    parent.Destroy();
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(page->Dialog(), nullptr);
    EXPECT_EQ(ppage->Deactivate(), E_UNEXPECTED);
    EXPECT_EQ(ppage->Show(SW_SHOW), E_UNEXPECTED);
}

TEST_F(BasePage, ApplyCallsOnApplyChangesOnlyWhenDirty) {
    EXPECT_EQ(ppage->Apply(), E_UNEXPECTED);  // no objects, no site
    Connect();
    const HWND dialog = Activate();
    EXPECT_EQ(ppage->IsPageDirty(), S_FALSE);
    EXPECT_EQ(ppage->Apply(), S_OK);
    // Applying a clean page succeeds without running the hook.
    EXPECT_EQ(std::count(journal.calls.begin(), journal.calls.end(), "apply"), 0);

    ClickButton(dialog);
    ASSERT_EQ(journal.commands, 1);  // the click reached the page
    EXPECT_EQ(ppage->IsPageDirty(), S_OK);
    journal.applyResult = E_FAIL;
    EXPECT_EQ(ppage->Apply(), E_FAIL);
    EXPECT_EQ(ppage->IsPageDirty(), S_OK);  // a failed apply leaves the changes pending
    journal.applyResult = S_OK;
    EXPECT_EQ(ppage->Apply(), S_OK);
    EXPECT_EQ(ppage->IsPageDirty(), S_FALSE);
    // One call failed and one succeeded; the Apply on the clean page adds none.
    EXPECT_EQ(std::count(journal.calls.begin(), journal.calls.end(), "apply"), 2);
}

TEST_F(BasePage, ApplyNeedsThePageSite) {
    IUnknown* objects[] = {&object};
    ASSERT_EQ(ppage->SetObjects(1, objects), S_OK);
    EXPECT_EQ(ppage->Apply(), E_UNEXPECTED);
}

TEST_F(BasePage, PageInfoHasTheTitleAndTheDialogSizeInPixels) {
    PageInfo info;
    // Asked before any activation, so the size must be available without a shown dialog.
    ASSERT_EQ(ppage->GetPageInfo(&info), S_OK);
    ASSERT_NE(info.pszTitle, nullptr);
    EXPECT_STREQ(info.pszTitle, L"Test Page");
    EXPECT_EQ(info.pszDocString, nullptr);
    EXPECT_EQ(info.pszHelpFile, nullptr);
    EXPECT_EQ(info.dwHelpContext, 0u);

    const HWND dialog = Activate();
    // 120 by 60 is the test template's size in dialog units and must be kept in step with the
    // resource. The live dialog does the conversion, so the expected pixels follow the font in
    // use.
    const SIZE expected = DialogUnitsToPixels(dialog, 120, 60);
    EXPECT_GT(expected.cx, 120);  // pixels, not dialog units
    EXPECT_EQ(info.size.cx, expected.cx);
    EXPECT_EQ(info.size.cy, expected.cy);
    // The single entry comes from Activate above; GetPageInfo ran no hook.
    EXPECT_TRUE(journal.calls == std::vector<std::string>{"activate"});  // measuring is silent
    EXPECT_EQ(ppage->GetPageInfo(nullptr), E_POINTER);
}

TEST_F(BasePage, HelpAndAcceleratorsAreNotImplemented) {
    MSG msg{};
    EXPECT_EQ(ppage->Help(L"C:\\"), E_NOTIMPL);
    EXPECT_EQ(ppage->TranslateAccelerator(&msg), E_NOTIMPL);
}

// A page whose resources are missing fails with the resource error and changes nothing.
TEST(BasePageResources, MissingResourcesGiveAClearError) {
    struct Case {
        int dialogId, titleId;
        // Depends on the dialog alone: the title is needed for the page info, not for the window,
        // so the case with only the title missing still activates.
        bool activates;
    };
    const Case cases[] = {
        {IDD_MISSING, IDS_TEST_TITLE, false},
        {IDD_TEST_PAGE, IDS_MISSING, true},
        {IDD_MISSING, IDS_MISSING, false},
    };
    ParentWindow parent;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dialog " << c.dialogId << ", title " << c.titleId);
        // A fresh journal for each case, declared before ppage so that it is still there when the
        // page is deleted at the end of the pass.
        Journal journal;
        auto* page = new CTestPage(journal, c.dialogId, c.titleId);
        kf::ComPtr<IPropertyPage> ppage;
        page->NonDelegatingAddRef();
        ASSERT_EQ(page->NonDelegatingQueryInterface(IID_IPropertyPage, ppage.PutVoid()), S_OK);
        page->NonDelegatingRelease();

        PageInfo info;
        const HRESULT hr = ppage->GetPageInfo(&info);
        EXPECT_TRUE(FAILED(hr));
        // The facility shows that a Win32 error was wrapped in the HRESULT; which code it carries
        // is left open.
        EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_WIN32);
        EXPECT_EQ(info.pszTitle, nullptr);
        const RECT rect{0, 0, 10, 10};
        const HRESULT activated = ppage->Activate(parent.Get(), &rect, FALSE);
        if (c.activates) {
            // This page is still active when ppage goes out of scope; its release takes the dialog
            // down, and the parent serves the next case.
            EXPECT_EQ(activated, S_OK);
        } else {
            EXPECT_EQ(HRESULT_FACILITY(activated), FACILITY_WIN32);
            EXPECT_TRUE(FAILED(activated));
            EXPECT_EQ(page->Dialog(), nullptr);
            EXPECT_TRUE(journal.calls.empty());  // OnActivate only runs with a dialog
        }
    }
}
