/*
 * Mirrors the bar on the taskbar button through a small cache. show_bar and show_end record what
 * is wanted, and apply sends only what differs from what was last sent. Until created() has made a
 * taskbar object, apply does nothing and the wishes are kept; created() then sends them all.
 */
#include "bootstrap/window/win32/win32_taskbar.hpp"

#include <utility>

namespace mossgate {

namespace {

// Spelled here, as the bar spells IAccessible's: no link to libuuid for two ids.
constexpr CLSID TASKBAR_LIST_CLSID{
    0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};
constexpr IID TASKBAR_LIST3_IID{
    0xea1afb91, 0x9e28, 0x4b86, {0x90, 0xe9, 0x9e, 0x9f, 0x8a, 0x5e, 0xef, 0xaf}};

class SystemTaskbar final : public TaskbarProgress {
  public:
    // Takes over the caller's reference to `list` and, if `com_entered`, the duty to leave COM.
    SystemTaskbar(HWND window, ITaskbarList3* list, bool com_entered)
        : window_(window), list_(list), com_entered_(com_entered) {}
    ~SystemTaskbar() override {
        // The interface goes before COM is left; releasing it afterwards could call into an
        // unloaded library.
        list_->Release();
        if (com_entered_) CoUninitialize();
    }
    SystemTaskbar(const SystemTaskbar&) = delete;
    SystemTaskbar& operator=(const SystemTaskbar&) = delete;

    void set_state(TBPFLAG state) override { list_->SetProgressState(window_, state); }
    void set_value(ULONGLONG done, ULONGLONG total) override {
        list_->SetProgressValue(window_, done, total);
    }

  private:
    HWND window_;
    ITaskbarList3* list_;
    bool com_entered_;
};

}  // namespace

std::unique_ptr<TaskbarProgress> system_taskbar(HWND window) {
    // Fails if the thread already runs COM in another mode. The object can still be made then, but
    // only a successful call, S_FALSE included, is paired with CoUninitialize.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ITaskbarList3* list = nullptr;
    if (SUCCEEDED(CoCreateInstance(TASKBAR_LIST_CLSID, nullptr, CLSCTX_INPROC_SERVER,
                                   TASKBAR_LIST3_IID, reinterpret_cast<void**>(&list)))) {
        if (SUCCEEDED(list->HrInit())) {
            return std::make_unique<SystemTaskbar>(window, list, SUCCEEDED(com));
        }
        list->Release();
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return nullptr;
}

UINT accept_taskbar_button_message(HWND window) {
    const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
    ChangeWindowMessageFilterEx(window, message, MSGFLT_ALLOW, nullptr);
    return message;
}

void TaskbarButton::created(HWND window) {
    // The old object goes before the factory makes its successor, and the cache is emptied below
    // so that the new button gets state and position again.
    taskbar_.reset();
    taskbar_ = factory_ ? factory_(window) : nullptr;
    shown_state_.reset();
    shown_position_.reset();
    apply();
}

void TaskbarButton::show_bar(bool indeterminate, int position) {
    position_ = position;
    // An end look is final: later bar changes still update position_, but wanted() no longer reads
    // it.
    if (look_ == Look::filling || look_ == Look::running) {
        look_ = indeterminate ? Look::running : Look::filling;
    }
    apply();
}

void TaskbarButton::show_end(bool failed) {
    look_ = failed ? Look::failed : Look::succeeded;
    apply();
}

TaskbarButton::Shown TaskbarButton::wanted() const {
    switch (look_) {
        case Look::filling:
            return {TBPF_NORMAL, position_};
        case Look::running:
            return {TBPF_INDETERMINATE, std::nullopt};
        case Look::succeeded:
            return {TBPF_NOPROGRESS, std::nullopt};
        case Look::failed:
            // A red button is seen only where it is filled: the failed end fills it whole.
            return {TBPF_ERROR, TOTAL};
    }
    return {TBPF_NOPROGRESS, std::nullopt};
}

void TaskbarButton::apply() {
    if (!taskbar_) return;
    const auto [state, position] = wanted();
    if (shown_state_ != state) {
        taskbar_->set_state(state);
        shown_state_ = state;
        // A new state makes the position be sent again: filling at 400, then running, then filling
        // at 400 sends 400 twice.
        shown_position_.reset();
    }
    if (position && shown_position_ != position) {
        taskbar_->set_value(static_cast<ULONGLONG>(*position), TOTAL);
        shown_position_ = position;
    }
}

}  // namespace mossgate
