// The progress line.
#include "progress.h"

#include <cstdio>

#include "console.h"

namespace host {

// Turns the count of frames done into a status line on the standard error and limits how often it
// appears. The constructor settles once whether the line is rewritten in place; Update drops calls
// that come too soon and has Text word the rest. End has to follow the last Update, or a line
// rewritten in place is left without its newline.
Progress::Progress(bool quiet, LONG total, double lineEvery, bool inPlace)
    : m_quiet(quiet),
      m_total(total),
      m_console([inPlace] {
          DWORD mode = 0;
          return inPlace || GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
      }()),
      m_lineEvery(lineEvery) {}

std::wstring Progress::Text(LONG done, LONG total, double elapsed) {
    std::wstring text = L"frame " + std::to_wstring(done);
    wchar_t part[96];
    if (total > 0) {
        // Capped, so 905 frames done of an expected 900 show as 100%.
        const LONG shown = done < total ? done : total;
        swprintf(part, 96, L" of %ld (%ld%%)", static_cast<long>(total), static_cast<long>(100.0 * shown / total));
        text += part;
    }
    const double rate = elapsed > 0 ? done / elapsed : 0;
    swprintf(part, 96, L", %.1f frames a second", rate);
    text += part;
    if (total > 0 && rate > 0 && done < total) {
        // Rounded to the nearest second: 780 frames at 112.5 a second are 6.93, shown as 7.
        const long left = static_cast<long>((total - done) / rate + 0.5);
        if (left >= 60) swprintf(part, 96, L", %ld min %02ld s left", left / 60, left % 60);
        else swprintf(part, 96, L", %ld s left", left);
        text += part;
    }
    return text;
}

void Progress::Update(LONG done, double elapsed) {
    if (m_quiet || elapsed < 1.0) return;
    const double every = m_console ? 0.5 : m_lineEvery;
    if (m_lastShown >= 0 && elapsed - m_lastShown < every) return;
    m_lastShown = elapsed;
    if (m_console) {
        // The trailing spaces wipe up to three characters of a longer text before.
        Write(Stream::Err, L"\r" + Text(done, m_total, elapsed) + L"   ");
        m_inPlace = true;
    } else {
        WriteLine(Stream::Err, L"kfhost: " + Text(done, m_total, elapsed));
    }
}

void Progress::End() {
    if (m_inPlace) Write(Stream::Err, L"\n");
    m_inPlace = false;
}

}  // namespace host
