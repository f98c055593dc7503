// Failures as values. A failure is one value, {exit status, HRESULT, text}, made where it is
// found (the step that knows a disk is full says so with ExitDiskFull) and carried up to the
// edge (RunHost, main), which prints it once; nothing on the way reads the text to decide
// anything. Status is "done, or why not"; Expected<T> is "a T, or why not". Here too: the
// system's texts for error codes, and the one early return for a failed step.
#pragma once
#include <windows.h>
#include <optional>
#include <string>
#include <utility>

#include "result.h"

namespace host {

// kfhost's exit statuses, as the usage text and the README list them; scripts tell the
// failures apart by them.
enum ExitCode : int {
    ExitOk = 0,
    ExitFailed = 1,         // failed while processing (or the system lacks a component)
    ExitUsage = 2,          // bad command line, or an output that exists
    ExitInput = 3,          // the input is missing, unreadable, damaged or not a video
    ExitNoDecoder = 4,      // the system has no decoder for the video
    ExitNotRegistered = 5,  // a filter module is not registered
    ExitPartialInput = 6,   // the input holds fewer frames than it promises
    ExitDiskFull = 7,       // the disk is full
    ExitOutputClosed = 8,   // the reader of the output stream (-o -) closed it before the end
    ExitEncoder = 9,        // the encoder failed (scripts/kfhost's compressed outputs; never kfhost)
};

struct Failure {
    ExitCode exit = ExitFailed;
    HRESULT hr = E_FAIL;
    std::wstring text;  // one line, for the user
};

// Done, or the failure that stopped it.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Failure failure) : m_failure(std::move(failure)) {}
    bool Ok() const { return !m_failure; }
    const Failure& Error() const { return *m_failure; }

private:
    std::optional<Failure> m_failure;
};

// A value, or the failure that kept it from being made.
template <class T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : m_value(std::move(value)) {}
    Expected(Failure failure) : m_failure(std::move(failure)) {}
    bool Ok() const { return m_value.has_value(); }
    const Failure& Error() const { return m_failure; }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }

private:
    std::optional<T> m_value;
    Failure m_failure;
};

// The system's text for a Win32 error or an HRESULT, without the trailing line break, and the
// code in hexadecimal: "Access denied. (0x80070005)".
std::wstring ErrorText(HRESULT hr);

// True for the errors of a full disk (or quota).
bool IsDiskFull(DWORD error);
bool IsDiskFullResult(HRESULT hr);

// `what` and the system's text for hr: "cannot add the frame sink: ... (0x8000FFFF)".
Failure FailureOf(ExitCode exit, const std::wstring& what, HRESULT hr);
// A file that cannot be created, in the user's terms; a full disk is ExitDiskFull.
Failure CreateFailure(const std::wstring& path, DWORD error);

}  // namespace host

// Returns the failure of a Status (or of an Expected) from the calling function, which
// returns a Status or an Expected.
#define KF_RETURN_IF_FAILURE(expr)                       \
    do {                                                 \
        const auto& kf_status_ = (expr);                 \
        if (!kf_status_.Ok()) return kf_status_.Error(); \
    } while (0)

// Evaluates an HRESULT expression once; when it fails, the calling function returns
// FailureOf(exit, what, hr) (`what` is made only then).
#define KF_RETURN_FAILURE_IF_FAILED(expr, exit, what)                         \
    do {                                                                      \
        const HRESULT kf_hr_ = (expr);                                        \
        if (FAILED(kf_hr_)) return ::host::FailureOf((exit), (what), kf_hr_); \
    } while (0)
