#pragma once
// Windows only: one owner for every kind of Win32 handle, so no path out of a function can
// leak one. A kind is a traits struct that names the handle type, its invalid value and its
// closer; the handle is closed when its owner goes.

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

// Files, mappings, processes, threads: INVALID_HANDLE_VALUE from CreateFileW.
struct FileHandleTraits {
    using handle_type = HANDLE;
    static handle_type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(handle_type handle) noexcept { ::CloseHandle(handle); }
};
using unique_file_handle = unique_handle<FileHandleTraits>;

// Kernel objects whose failure value is NULL (CreateFileMappingW, process and thread handles).
struct KernelHandleTraits {
    using handle_type = HANDLE;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type handle) noexcept { ::CloseHandle(handle); }
};
using unique_kernel_handle = unique_handle<KernelHandleTraits>;

// FindFirstFileW's search handle.
struct FindHandleTraits {
    using handle_type = HANDLE;
    static handle_type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(handle_type handle) noexcept { ::FindClose(handle); }
};
using unique_find_handle = unique_handle<FindHandleTraits>;

// GDI objects (fonts, brushes, pens, bitmaps); never one still selected into a device context.
template <class Object>
struct GdiObjectTraits {
    using handle_type = Object;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type handle) noexcept { ::DeleteObject(handle); }
};
using unique_font = unique_handle<GdiObjectTraits<HFONT>>;
using unique_brush = unique_handle<GdiObjectTraits<HBRUSH>>;
using unique_pen = unique_handle<GdiObjectTraits<HPEN>>;
using unique_bitmap = unique_handle<GdiObjectTraits<HBITMAP>>;

// A memory device context from CreateCompatibleDC.
struct MemoryDcTraits {
    using handle_type = HDC;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type handle) noexcept { ::DeleteDC(handle); }
};
using unique_memory_dc = unique_handle<MemoryDcTraits>;

// Icons made by CreateIconIndirect or loaded unshared.
struct IconTraits {
    using handle_type = HICON;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type handle) noexcept { ::DestroyIcon(handle); }
};
using unique_icon = unique_handle<IconTraits>;

}  // namespace mossgate
