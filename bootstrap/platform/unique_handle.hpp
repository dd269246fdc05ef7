#pragma once
// Windows only: one owner for every kind of Win32 handle, so no path out of a function can
// leak one. A kind is a traits struct that names the handle type, its invalid value and its
// closer (usually one of the two below); the handle is closed when its owner goes.

#include <windows.h>

#include <utility>

namespace mossgate {

template <class Traits>
class unique_handle {
  public:
    using handle_type = typename Traits::handle_type;

    unique_handle() noexcept = default;
    explicit unique_handle(handle_type handle) noexcept : handle_(handle) {}
    unique_handle(unique_handle&& other) noexcept : handle_(other.release()) {}
    unique_handle& operator=(unique_handle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;
    ~unique_handle() { reset(); }

    handle_type get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != Traits::invalid(); }

    handle_type release() noexcept { return std::exchange(handle_, Traits::invalid()); }
    void reset(handle_type handle = Traits::invalid()) noexcept {
        const handle_type old = std::exchange(handle_, handle);
        if (old != Traits::invalid()) Traits::close(old);
    }

  private:
    handle_type handle_ = Traits::invalid();
};

// The two ways Win32 says "no handle": NULL for most calls, INVALID_HANDLE_VALUE for
// CreateFileW and FindFirstFileW. Each kind names its closer.
template <class Handle, auto Close>
struct NullInvalidTraits {
    using handle_type = Handle;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type handle) noexcept { Close(handle); }
};
template <auto Close>
struct InvalidValueTraits {
    using handle_type = HANDLE;
    static handle_type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(handle_type handle) noexcept { Close(handle); }
};

// Files from CreateFileW.
using unique_file_handle = unique_handle<InvalidValueTraits<&::CloseHandle>>;
// Kernel objects whose failure value is NULL (CreateFileMappingW, process and thread handles).
using unique_kernel_handle = unique_handle<NullInvalidTraits<HANDLE, &::CloseHandle>>;
// FindFirstFileW's search handle.
using unique_find_handle = unique_handle<InvalidValueTraits<&::FindClose>>;
// GDI objects; never one still selected into a device context.
using unique_font = unique_handle<NullInvalidTraits<HFONT, &::DeleteObject>>;
using unique_brush = unique_handle<NullInvalidTraits<HBRUSH, &::DeleteObject>>;
using unique_pen = unique_handle<NullInvalidTraits<HPEN, &::DeleteObject>>;
using unique_bitmap = unique_handle<NullInvalidTraits<HBITMAP, &::DeleteObject>>;
// A memory device context from CreateCompatibleDC.
using unique_memory_dc = unique_handle<NullInvalidTraits<HDC, &::DeleteDC>>;
// Icons made by CreateIconIndirect or loaded unshared.
using unique_icon = unique_handle<NullInvalidTraits<HICON, &::DestroyIcon>>;

}  // namespace mossgate
