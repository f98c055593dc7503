// Small owners for the Windows resources the framework and the filters hold: each closes its
// handle exactly once, in its destructor or on Reset, and can be moved but not copied. Their
// methods are named as ComPtr's are (Get, Put, Reset, Detach). (The
// owner of a media type handed out by a pin or a sample is in media_type.h.)
#pragma once
#include <windows.h>
#include <objbase.h>
#include <utility>

namespace kf {

// A handle with one owner, released by Traits::Close; Traits::Invalid() is the empty value.
template <typename Handle, typename Traits>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle h) : m_handle(h) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.Detach()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) Reset(other.Detach());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Handle Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != Traits::Invalid(); }
    // For out-parameters: closes what is held and gives the slot.
    Handle* Put() {
        Reset();
        return &m_handle;
    }
    Handle Detach() { return std::exchange(m_handle, Traits::Invalid()); }
    void Reset(Handle h = Traits::Invalid()) {
        const Handle old = std::exchange(m_handle, h);
        if (old != Traits::Invalid()) Traits::Close(old);
    }

private:
    Handle m_handle = Traits::Invalid();
};

template <typename Handle>
struct NullIsInvalid {
    static constexpr Handle Invalid() { return nullptr; }
};
struct DcTraits : NullIsInvalid<HDC> {
    static void Close(HDC dc) { DeleteDC(dc); }
};
template <typename Object>
struct GdiTraits : NullIsInvalid<Object> {
    static void Close(Object object) { DeleteObject(object); }
};
struct WindowTraits : NullIsInvalid<HWND> {
    static void Close(HWND window) { DestroyWindow(window); }
};
struct KernelHandleTraits : NullIsInvalid<HANDLE> {
    static void Close(HANDLE handle) { CloseHandle(handle); }
};
// CreateFile reports failure as INVALID_HANDLE_VALUE, not as null.
struct FileHandleTraits {
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) { CloseHandle(handle); }
};
// FindFirstFile reports failure as INVALID_HANDLE_VALUE too, and its handle has its own close.
struct FindHandleTraits {
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) { FindClose(handle); }
};
struct RegistryKeyTraits : NullIsInvalid<HKEY> {
    static void Close(HKEY key) { RegCloseKey(key); }
};

using UniqueDC = UniqueHandle<HDC, DcTraits>;
using UniqueFont = UniqueHandle<HFONT, GdiTraits<HFONT>>;
using UniqueBitmap = UniqueHandle<HBITMAP, GdiTraits<HBITMAP>>;
using UniqueWindow = UniqueHandle<HWND, WindowTraits>;
// Not for the pseudo-handles nor for INVALID_HANDLE_VALUE results (file handles).
using UniqueEvent = UniqueHandle<HANDLE, KernelHandleTraits>;
using UniqueProcess = UniqueHandle<HANDLE, KernelHandleTraits>;
using UniquePipe = UniqueHandle<HANDLE, KernelHandleTraits>;
using UniqueFile = UniqueHandle<HANDLE, FileHandleTraits>;
using UniqueFind = UniqueHandle<HANDLE, FindHandleTraits>;
using UniqueKey = UniqueHandle<HKEY, RegistryKeyTraits>;

}  // namespace kf
