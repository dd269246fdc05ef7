#pragma once
// The log: a read-only EDIT control that keeps every line; the user can select and copy from
// it while lines arrive. UI thread only.

#include <windows.h>

#include <string>

#include "bootstrap/window/updater_window.hpp"

namespace mossgate {

class Win32LogView final : public LogElement {
  public:
    void create(HWND parent);
    // Its window is gone with the parent's.
    void forget() { hwnd_ = nullptr; }
    HWND hwnd() const { return hwnd_; }

    void set_read_only(bool on) override;
    void insert_at_end(const std::string& text) override;
    void scroll_to_end() override;

  private:
    HWND hwnd_ = nullptr;
};

}  // namespace mossgate
