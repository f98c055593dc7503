// Answers the installer's dialogs in the interactive release tests, as a user would, without a
// display (the null graphics driver still has windows and messages): for each STEP, in order,
// it waits up to 60 s for a top-level dialog window whose title and static texts contain TEXT
// and that has an enabled control ID, appends that window's texts to LOG (one line a step),
// and presses the control (WM_COMMAND, as a click does). Exit status 0 when every step was
// answered, 1 when one timed out.
// Usage: release_answer LOG TEXT=ID [TEXT=ID ...]   (IDs: 1 the wizard's next button, 2 Cancel,
//        4 Retry, 6 Yes, 7 No)
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring TextOf(HWND window) {
    wchar_t text[4096] = {};
    GetWindowTextW(window, text, 4096);
    return text;
}

BOOL CALLBACK AppendStatic(HWND child, LPARAM param) {
    wchar_t name[32] = {};
    GetClassNameW(child, name, 32);
    if (lstrcmpiW(name, L"Static") == 0) {
        auto* texts = reinterpret_cast<std::wstring*>(param);
        *texts += L" | " + TextOf(child);
    }
    return TRUE;
}

// The window's title and the texts of its static controls (a message box's message among them).
std::wstring TextsOf(HWND window) {
    std::wstring texts = TextOf(window);
    EnumChildWindows(window, AppendStatic, reinterpret_cast<LPARAM>(&texts));
    return texts;
}

struct Search {
    const std::wstring* text;
    int id;
    HWND found;
};

BOOL CALLBACK Match(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    wchar_t name[32] = {};
    GetClassNameW(window, name, 32);
    if (lstrcmpW(name, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
    HWND control = GetDlgItem(window, search->id);
    if (!control || !IsWindowEnabled(control)) return TRUE;
    if (TextsOf(window).find(*search->text) == std::wstring::npos) return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: release_answer LOG TEXT=ID [TEXT=ID ...]\n");
        return 2;
    }
    FILE* log = _wfopen(argv[1], L"w, ccs=UTF-8");
    if (!log) return 2;
    int status = 0;
    for (int i = 2; i < argc && status == 0; ++i) {
        const std::wstring step = argv[i];
        const size_t equals = step.rfind(L'=');
        if (equals == std::wstring::npos) {
            status = 2;
            break;
        }
        const std::wstring text = step.substr(0, equals);
        Search search = {&text, _wtoi(step.c_str() + equals + 1), nullptr};
        for (int waited = 0; waited < 600 && !search.found; ++waited) {
            EnumWindows(Match, reinterpret_cast<LPARAM>(&search));
            if (!search.found) Sleep(100);
        }
        if (!search.found) {
            std::fwprintf(log, L"timed out: %ls\n", step.c_str());
            status = 1;
            break;
        }
        std::wstring texts = TextsOf(search.found);
        for (wchar_t& c : texts) {
            if (c == L'\r' || c == L'\n') c = L' ';
        }
        std::fwprintf(log, L"%ls\n", texts.c_str());
        std::fflush(log);
        PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(search.id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(search.found, search.id)));
        Sleep(300);  // the dialog goes before the next step looks
    }
    std::fclose(log);
    return status;
}
