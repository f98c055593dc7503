// Errors as values: the early return for failed HRESULTs and the one conversion of Win32
// error codes to HRESULTs.
#pragma once
#include <windows.h>

// Evaluates an HRESULT expression once and returns it from the caller on failure.
#define KF_RETURN_IF_FAILED(expr)          \
    do {                                   \
        const HRESULT kf_hr_ = (expr);     \
        if (FAILED(kf_hr_)) return kf_hr_; \
    } while (0)

// The Win32 counterpart: evaluates a BOOL (or handle) expression once and, when it is false,
// returns the thread's last error as an HRESULT.
#define KF_RETURN_IF_WIN32_FALSE(expr)               \
    do {                                             \
        if (!(expr)) return ::kf::LastErrorResult(); \
    } while (0)

namespace kf {

// A Win32 error code as a failure; a call that failed without setting one still fails.
inline HRESULT FromWin32(DWORD code) { return code ? HRESULT_FROM_WIN32(code) : E_FAIL; }
// The calling thread's last Win32 error as a failure.
inline HRESULT LastErrorResult() { return FromWin32(GetLastError()); }

}  // namespace kf
