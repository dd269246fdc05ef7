#pragma once
// The progress on the window's taskbar button, following the bar and the run's end: the
// bar's value while it fills, the moving indicator while it runs, red on the error end and
// nothing once the run has succeeded. Windows makes the button only after the window shows and
// announces it with the registered message "TaskbarButtonCreated" (again after Explorer
// restarts); calls before that fail, so the taskbar object is made on that message and is
// given the current state at once. UI thread only.

#include <windows.h>

#include <shobjidl.h>

#include <functional>
#include <memory>
#include <optional>

namespace mossgate {

// The calls one window's button takes; the system's are ITaskbarList3's.
class TaskbarProgress {
  public:
    virtual ~TaskbarProgress() = default;
    virtual void set_state(TBPFLAG state) = 0;
    virtual void set_value(ULONGLONG done, ULONGLONG total) = 0;
};

using TaskbarFactory = std::function<std::unique_ptr<TaskbarProgress>(HWND window)>;

// ITaskbarList3 on `window`'s button; nullptr when the system gives none.
std::unique_ptr<TaskbarProgress> system_taskbar(HWND window);

// The message by which Windows announces the button, let through to this window even when the
// program runs with administrator rights (Explorer does not).
UINT accept_taskbar_button_message(HWND window);

class TaskbarButton {
  public:
    // The bar's position is given on this scale.
    static constexpr int TOTAL = 1000;

    explicit TaskbarButton(TaskbarFactory factory) : factory_(std::move(factory)) {}

    // The button exists (anew).
    void created(HWND window);
    // `position` (of TOTAL) counts only when the bar is not indeterminate.
    void show_bar(bool indeterminate, int position);
    // From here on the button shows the end, whatever the bar does.
    void show_end(bool failed);

  private:
    enum class Look { filling, running, succeeded, failed };
    struct Shown {
        TBPFLAG state;
        std::optional<int> position;  // nothing: the state alone
    };
    Shown wanted() const;
    void apply();

    TaskbarFactory factory_;
    std::unique_ptr<TaskbarProgress> taskbar_;
    Look look_ = Look::running;
    int position_ = 0;
    // What the button shows now; nothing before the first call.
    std::optional<TBPFLAG> shown_state_;
    std::optional<int> shown_position_;
};

}  // namespace mossgate
