// The progress line: frames done, percent and time left when the length is known, the frame
// rate. On a console it is one line rewritten in place a few times a second; to a pipe or a
// file it is a plain line every few seconds (lineEvery), so logs stay readable.
#pragma once
#include <windows.h>
#include <string>

namespace host {

class Progress {
public:
    // total: frames expected, 0 when unknown; lineEvery: seconds between lines to a pipe or file;
    // inPlace: rewrite the line in place even when the standard error is no console.
    Progress(bool quiet, LONG total, double lineEvery = 5.0, bool inPlace = false);
    // Call often; it decides when to show something. elapsed: seconds since the start.
    void Update(LONG done, double elapsed);
    // Ends a line rewritten in place.
    void End();

    // The text for a state, without line ends: "frame 120 of 900 (13%), 112.5 frames a
    // second, 7 s left".
    static std::wstring Text(LONG done, LONG total, double elapsed);

private:
    const bool m_quiet;
    const LONG m_total;
    const bool m_console;
    const double m_lineEvery;
    double m_lastShown = -1;
    bool m_inPlace = false;
};

}  // namespace host
