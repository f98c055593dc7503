// CStampProperties: its resources as compiled, connection to an object with IStampSettings,
// its dialog, and that nothing it does reaches the filter or makes it dirty.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include "com_ptr.h"
#include "factory.h"
#include "page_test_support.h"
#include "stamp_page_ids.h"
#include "stamp_properties.h"

using namespace kftest;

namespace {

const WORD kUsEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// The fields of a classic dialog template with one control that the page relies on.
struct DialogTemplate {
    DWORD style = 0, exStyle = 0;
    int items = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    bool noMenu = false, defaultClass = false, noCaption = false;
    WORD pointSize = 0;
    std::wstring face;
    struct Item {
        DWORD style = 0, exStyle = 0;
        short x = 0, y = 0, cx = 0, cy = 0;
        WORD id = 0;
        WORD classAtom = 0;  // 0x0080: the predefined button class
        std::wstring text;
    } item;
};

// Appends a zero-terminated run of WORDs to out and returns the position after the terminator,
// where the next field of the template begins. An empty string still takes up one WORD.
const WORD* ReadString(const WORD* p, std::wstring* out) {
    for (; *p; ++p) out->push_back(static_cast<wchar_t>(*p));
    return p + 1;
}

// Reads the fixed header, then walks the variable part WORD by WORD, so each field's position
// depends on the ones before it. Menu, class and caption are stepped over as one WORD each, which
// fits only a template that leaves all three out; the flags record whether it does.
bool ParseDialog(const void* data, DWORD bytes, DialogTemplate* d) {
    if (bytes < sizeof(DLGTEMPLATE)) return false;
    const auto* t = static_cast<const DLGTEMPLATE*>(data);
    d->style = t->style;
    d->exStyle = t->dwExtendedStyle;
    d->items = t->cdit;
    d->x = t->x;
    d->y = t->y;
    d->cx = t->cx;
    d->cy = t->cy;
    const WORD* p = reinterpret_cast<const WORD*>(t + 1);
    d->noMenu = *p++ == 0;
    d->defaultClass = *p++ == 0;
    d->noCaption = *p++ == 0;
    // Point size and face name are present only with DS_SETFONT; reading them without it would
    // swallow part of the first item.
    if (d->style & DS_SETFONT) {
        d->pointSize = *p++;
        p = ReadString(p, &d->face);
    }
    if (d->items < 1) return true;
    // Items start on a DWORD boundary.
    const auto offset = reinterpret_cast<const BYTE*>(p) - static_cast<const BYTE*>(data);
    // Rounds up to a multiple of four. With an 18-byte header, three empty WORDs, the point size
    // and "MS Sans Serif" with its terminator (28 bytes), the text ends at 54, and (54 + 3) & ~3
    // gives 56.
    const auto* item = reinterpret_cast<const DLGITEMTEMPLATE*>(static_cast<const BYTE*>(data) + ((offset + 3) & ~3));
    d->item.style = item->style;
    d->item.exStyle = item->dwExtendedStyle;
    d->item.x = item->x;
    d->item.y = item->y;
    d->item.cx = item->cx;
    d->item.cy = item->cy;
    d->item.id = item->id;
    p = reinterpret_cast<const WORD*>(item + 1);
    // 0xFFFF announces a class given as an atom in the next WORD. That form is two WORDs long,
    // which the fixed step below relies on to reach the text.
    if (*p == 0xFFFF) d->item.classAtom = p[1];
    p += 2;
    ReadString(p, &d->item.text);
    return true;
}

// Sees the dialog's WM_COMMAND messages on their way to the page.
struct CommandSpy {
    static WNDPROC original;
    static int sampleClicks;
    // Counts and then forwards everything to the previous procedure, so the page still handles
    // each message as it would without the spy.
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_COMMAND && LOWORD(wParam) == IDC_STAMP_SAMPLE && HIWORD(wParam) == BN_CLICKED) ++sampleClicks;
        return CallWindowProcW(original, hwnd, msg, wParam, lParam);
    }
    // Needs an existing dialog, so call it after Activate. The value returned by SetWindowLongPtrW
    // is the procedure that Proc forwards to.
    static void Attach(HWND dialog) {
        sampleClicks = 0;
        original = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
    }
};
WNDPROC CommandSpy::original = nullptr;
int CommandSpy::sampleClicks = 0;

// A page made by its creation function and held through IPropertyPage, as the class factory
// hands it out.
kf::ComPtr<IPropertyPage> CreatePage() {
    HRESULT hr = S_FALSE;  // the creation function leaves it as it is on success
    CUnknown* page = CStampProperties::CreateInstance(nullptr, &hr);
    EXPECT_EQ(hr, S_FALSE);
    kf::ComPtr<IPropertyPage> ppage;
    if (!page) return ppage;
    // A base-class object starts with a count of zero. This temporary reference keeps it alive
    // during the query; releasing it leaves ppage as the only owner, or destroys the page if the
    // query failed.
    page->NonDelegatingAddRef();
    EXPECT_EQ(page->NonDelegatingQueryInterface(IID_IPropertyPage, ppage.PutVoid()), S_OK);
    page->NonDelegatingRelease();
    return ppage;
}

class StampPage : public ::testing::Test {
protected:
    void SetUp() override {
        ppage = CreatePage();
        ASSERT_TRUE(ppage);
    }
    // Finds the dialog as the parent's first child, since IPropertyPage does not hand out its
    // window. The check is an EXPECT because a fatal assertion cannot be used in a function that
    // returns a value.
    HWND Activate() {
        const RECT rect{0, 0, 300, 200};
        EXPECT_EQ(ppage->Activate(parent.Get(), &rect, FALSE), S_OK);
        return GetWindow(parent.Get(), GW_CHILD);
    }

    // Members are destroyed in reverse order, so ppage, declared last, releases the filter, site
    // and parent while they still exist.
    ParentWindow parent;
    CountingSite site;
    FakeStampSettings filter;
    kf::ComPtr<IPropertyPage> ppage;
};

}  // namespace

TEST(StampPageResources, DialogTemplateIsTheOneButtonPage) {
    const HRSRC found = FindResourceExW(g_hInst, RT_DIALOG, MAKEINTRESOURCEW(IDD_STAMP_PAGE), kUsEnglish);
    ASSERT_NE(found, nullptr);
    const void* data = LockResource(LoadResource(g_hInst, found));
    DialogTemplate d;
    ASSERT_TRUE(ParseDialog(data, SizeofResource(g_hInst, found), &d));
    EXPECT_EQ(d.style, 0x40000040u);  // WS_CHILD | DS_SETFONT: hidden until shown
    EXPECT_EQ(d.exStyle, 0u);
    EXPECT_EQ(d.items, 1);
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(d.cx, 215);
    EXPECT_EQ(d.cy, 120);
    EXPECT_TRUE(d.noMenu);
    EXPECT_TRUE(d.defaultClass);
    EXPECT_TRUE(d.noCaption);
    EXPECT_EQ(d.pointSize, 8);
    EXPECT_EQ(d.face, L"MS Sans Serif");
    EXPECT_EQ(d.item.classAtom, 0x0080);
    EXPECT_EQ(d.item.text, L"&Sample");
    EXPECT_EQ(d.item.id, IDC_STAMP_SAMPLE);
    // Pins the number itself, which the symbolic comparison above would let change together with
    // the header.
    EXPECT_EQ(d.item.id, 1019);
    EXPECT_EQ(d.item.x, 81);
    EXPECT_EQ(d.item.y, 46);
    EXPECT_EQ(d.item.cx, 50);
    EXPECT_EQ(d.item.cy, 14);
    EXPECT_EQ(d.item.style, 0x50010000u);
    EXPECT_EQ(d.item.exStyle, 0u);
}

TEST(StampPageResources, TitleStringIsUsEnglish) {
    // String resources are stored in blocks of 16, numbered from 1: id 1015, for example, lies in
    // block 1015 / 16 + 1 = 64.
    EXPECT_NE(FindResourceExW(g_hInst, RT_STRING, MAKEINTRESOURCEW(IDS_STAMP_PAGE_TITLE / 16 + 1), kUsEnglish),
              nullptr);
    wchar_t title[64] = {};
    EXPECT_EQ(LoadStringW(g_hInst, 1015, title, 64), 18);
    EXPECT_STREQ(title, L"Korvane Properties");
}

TEST(StampPageCreation, CountsAsALiveObjectUntilReleased) {
    // Compares against a starting count, so objects that are already alive do not matter.
    const LONG live = kf::LiveObjectCount();
    kf::ComPtr<IPropertyPage> ppage = CreatePage();
    ASSERT_TRUE(ppage);
    EXPECT_EQ(kf::LiveObjectCount(), live + 1);
    ppage.Reset();
    EXPECT_EQ(kf::LiveObjectCount(), live);
}

TEST_F(StampPage, ConnectingHoldsTheSettingsInterfaceUntilCleared) {
    EXPECT_EQ(ppage->SetObjects(0, nullptr), S_OK);  // before any object: nothing to release
    IUnknown* objects[] = {&filter};
    EXPECT_EQ(ppage->SetObjects(1, objects), S_OK);
    EXPECT_EQ(filter.refs, 2);
    EXPECT_EQ(ppage->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(filter.refs, 1);
    // Nothing is held any more: clearing again releases nothing and succeeds.
    EXPECT_EQ(ppage->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(filter.refs, 1);
}

TEST_F(StampPage, ReleasingAConnectedPageReleasesTheSettingsInterface) {
    IUnknown* objects[] = {&filter};
    ASSERT_EQ(ppage->SetObjects(1, objects), S_OK);
    ASSERT_EQ(ppage->SetPageSite(&site), S_OK);
    ppage.Reset();
    EXPECT_EQ(filter.refs, 1);
    EXPECT_EQ(site.refs, 1);
}

TEST_F(StampPage, AnObjectWithoutTheSettingsInterfaceIsRefused) {
    // Whatever the object's query answers, the page reports E_NOINTERFACE and holds nothing.
    for (HRESULT answer : {E_NOINTERFACE, E_FAIL, E_OUTOFMEMORY}) {
        SCOPED_TRACE(testing::Message() << std::hex << answer);
        FakeStampSettings other(answer);
        IUnknown* objects[] = {&other};
        EXPECT_EQ(ppage->SetObjects(1, objects), E_NOINTERFACE);
        EXPECT_EQ(other.refs, 1);
        // Clearing after a refusal must not release an interface that was never obtained, which
        // would take the count to 0.
        EXPECT_EQ(ppage->SetObjects(0, nullptr), S_OK);
        EXPECT_EQ(other.refs, 1);
    }
}

TEST_F(StampPage, ANewObjectReplacesTheConnectedOne) {
    FakeStampSettings second;
    IUnknown* first[] = {&filter};
    IUnknown* next[] = {&second};
    ASSERT_EQ(ppage->SetObjects(1, first), S_OK);
    EXPECT_EQ(ppage->SetObjects(1, next), S_OK);
    // No clearing call came in between, so SetObjects itself has to drop the old interface when it
    // takes the new one.
    EXPECT_EQ(filter.refs, 1);
    EXPECT_EQ(second.refs, 2);
    EXPECT_EQ(ppage->SetObjects(0, nullptr), S_OK);  // before the stand-in goes out of scope
    EXPECT_EQ(second.refs, 1);
}

TEST_F(StampPage, ActivateShowsTheOneSampleButtonAndDeactivateDestroysIt) {
    const HWND dialog = Activate();
    ASSERT_TRUE(IsWindow(dialog));
    ASSERT_EQ(CountChildren(dialog), 1);
    const HWND button = GetWindow(dialog, GW_CHILD);
    EXPECT_EQ(GetDlgCtrlID(button), IDC_STAMP_SAMPLE);
    EXPECT_EQ(WindowText(button), L"&Sample");
    EXPECT_EQ(_wcsicmp(ClassName(button).c_str(), L"Button"), 0);
    // The mask keeps the window style bits and the four bits of the button type, and ignores the
    // remaining button flags.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(button, GWL_STYLE)) & 0xFFFF000Fu, 0x50010000u);
    EXPECT_EQ(ppage->Deactivate(), S_OK);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(GetWindow(parent.Get(), GW_CHILD), nullptr);
}

TEST_F(StampPage, TheSampleButtonChangesNothing) {
    IUnknown* objects[] = {&filter};
    ASSERT_EQ(ppage->SetObjects(1, objects), S_OK);
    ASSERT_EQ(ppage->SetPageSite(&site), S_OK);
    const HWND dialog = Activate();
    ASSERT_EQ(ppage->Show(SW_SHOW), S_OK);
    CommandSpy::Attach(dialog);
    EXPECT_EQ(ppage->IsPageDirty(), S_FALSE);
    // BM_CLICK makes the button send WM_COMMAND to the dialog before SendMessageW returns, so no
    // message loop is needed.
    for (int i = 0; i < 3; ++i) SendMessageW(GetDlgItem(dialog, IDC_STAMP_SAMPLE), BM_CLICK, 0, 0);
    // The spy does not count this one because its id differs, hence 3 below and not 4.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_EQ(CommandSpy::sampleClicks, 3);  // the clicks did reach the page
    EXPECT_EQ(ppage->IsPageDirty(), S_FALSE);
    EXPECT_EQ(ppage->Apply(), S_OK);
    EXPECT_EQ(ppage->IsPageDirty(), S_FALSE);
    EXPECT_EQ(filter.setFormatCalls, 0);
    EXPECT_EQ(site.statusChanges, 0);
    EXPECT_TRUE(IsWindow(dialog));  // the button did not close the page either
}

TEST_F(StampPage, PageInfoGivesTheTitleAndTheDialogSize) {
    PageInfo info;
    // Asked before Activate, so the size has to be available without a live dialog.
    ASSERT_EQ(ppage->GetPageInfo(&info), S_OK);
    ASSERT_NE(info.pszTitle, nullptr);
    EXPECT_STREQ(info.pszTitle, L"Korvane Properties");
    const HWND dialog = Activate();
    const SIZE expected = DialogUnitsToPixels(dialog, 215, 120);
    // Shows that a conversion took place: equal numbers would mean dialog units were passed off as
    // pixels.
    EXPECT_GT(expected.cx, 215);
    EXPECT_EQ(info.size.cx, expected.cx);
    EXPECT_EQ(info.size.cy, expected.cy);
}

TEST_F(StampPage, HelpAndAcceleratorsAreNotImplemented) {
    MSG msg{};
    EXPECT_EQ(ppage->Help(nullptr), E_NOTIMPL);
    EXPECT_EQ(ppage->TranslateAccelerator(&msg), E_NOTIMPL);
}
