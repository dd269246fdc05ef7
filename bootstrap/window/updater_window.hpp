#pragma once
// The progress window's core, free of any toolkit: the message queue from the worker and its
// poll, what each message does to the elements, the worker and worker_done, the two ends and
// the close rule. A view (Qt on Linux, Win32 on Windows) supplies the elements, a one-shot
// timer, the two modal boxes and the window's destruction.
//
// Built and used on the UI (main) thread; the worker touches only queue, worker_done,
// app_zip_url, version_endpoints, program_path and update_flow_override (the last four set
// before run() and only read afterwards), self_update (its own), and the self-update's wait
// state and swap gate, which the main thread meets again only after the event loop.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bootstrap/window/progress_message.hpp"

namespace mossgate {

class UpdaterWindow;
struct SelfUpdatePlan;

// A text bound to one label: setting it shows the new value at once. UTF-8.
class ChangeableText {
  public:
    explicit ChangeableText(std::string initial) : value_(std::move(initial)) {}
    void set(const std::string& value);
    const std::string& get() const { return value_; }
    // `show` puts a value on the label; it is called at once with the current value.
    void bind(std::function<void(const std::string&)> show);

  private:
    std::string value_;
    std::function<void(const std::string&)> show_;
};

// The progress bar as the window drives it; the view draws it and runs its animation, one
// step every 10 milliseconds.
class ProgressBarElement {
  public:
    static constexpr int STEP_INTERVAL_MS = 10;

    virtual void set_indeterminate(bool on) = 0;
    virtual void set_maximum(double maximum) = 0;
    virtual void set_value(double value) = 0;
    // A running animation goes on unchanged (never faster).
    virtual void start_animation() = 0;
    // Stopping always sets the value to 0.
    virtual void stop_animation() = 0;

  protected:
    ~ProgressBarElement() = default;
};

// The read-only log view.
class LogElement {
  public:
    virtual void set_read_only(bool on) = 0;
    // `text` may hold line breaks ('\n').
    virtual void insert_at_end(const std::string& text) = 0;
    virtual void scroll_to_end() = 0;

  protected:
    ~LogElement() = default;
};

// What a toolkit supplies. UI thread only.
class WindowView {
  public:
    virtual ~WindowView() = default;
    // Creates the top-level window (icon, title, size 620x420, minimum 560x380, background)
    // and the elements with their looks; binds the window's four texts, sets its `progress`
    // and `log_text`, and routes the window's close request to `_on_close`. May throw.
    virtual void build(UpdaterWindow& window) = 0;
    // Runs `action` once, `delay_ms` later on the event loop; dropped when the window is
    // destroyed first.
    virtual void schedule(int delay_ms, std::function<void()> action) = 0;
    virtual bool exists() const = 0;
    // Modal; true when the answer is Yes.
    virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;
    virtual void show_error(const std::string& title, const std::string& text) = 0;
    // Closes an open question box as if No was answered; nothing when none is open.
    virtual void end_question() = 0;
    // The run has ended (`failed`: in its error end), for what a view shows of it beyond the
    // elements; told before the error box opens. Nothing by default.
    virtual void show_end(bool /*failed*/) {}
    virtual void destroy() = 0;
    // Shows the window and runs the event loop until the window is destroyed.
    virtual void run_event_loop() = 0;
};

class UpdaterWindow {
  public:
    static constexpr int POLL_INTERVAL_MS = 80;
    static constexpr int CLOSE_DELAY_MS = 250;
    static constexpr int DETAIL_WRAP_WIDTH = 560;
    static constexpr int WIDTH = 620;
    static constexpr int HEIGHT = 420;
    static constexpr int MIN_WIDTH = 560;
    static constexpr int MIN_HEIGHT = 380;

    // Builds the window through `view`, which must outlive this object. May throw when the
    // window cannot be built (no display).
    UpdaterWindow(std::string app_zip_url, WindowView& view, std::string launcher_version_url = {});
    UpdaterWindow(const UpdaterWindow&) = delete;
    UpdaterWindow& operator=(const UpdaterWindow&) = delete;

    void _on_close();
    // Starts the worker as a detached thread and runs the event loop until the window is
    // destroyed. Returns 0.
    int run();
    // Any thread.
    void _post(const std::string& kind, ProgressPayload payload = {});
    // Worker thread: stamps the line with the local time now and posts it as "log".
    void _log(const std::string& message);
    // Worker thread body: the update run, then "success" or "error", then worker_done, then
    // the bootstrapper's own update when the run handed one on (self_update).
    void _worker();
    void _run_update_flow();
    void _append_log(const std::string& line);
    void _poll_queue();

    // Fields, in the order construction sets them.
    const std::string app_zip_url;
    const std::string
        launcher_version_url;  // kept, never read: the version check asks the built-in endpoints
    WindowView& root;
    ProgressQueue queue;
    std::atomic<bool> worker_done{false};
    ChangeableText stage_var{"Подготовка..."};
    ChangeableText detail_var{"Запуск обновлятора Mossgate"};
    ChangeableText progress_text_var{std::string()};
    ChangeableText version_info_var;
    ProgressBarElement* progress = nullptr;
    LogElement* log_text = nullptr;

    // Modal boxes, replaceable so tests can answer them; by default the view's.
    std::function<bool(const std::string& title, const std::string& text)> ask_yes_no;
    std::function<void(const std::string& title, const std::string& text)> show_error;
    // The version endpoints the update run asks, in order: the built-in two.
    std::vector<std::string> version_endpoints;
    // Replaces the update run when set; for tests of the window alone.
    std::function<void()> update_flow_override;
    // Called on the worker thread with every log line the worker posts and, last, with the
    // run's outcome; for a diagnosis without a screen. Set before run().
    std::function<void(const std::string& line)> echo;
    // The running program's file, which the bootstrapper's own update replaces; empty: no
    // such update. Set before run().
    std::filesystem::path program_path;
    // Set by the run when the bootstrapper is to update itself; the worker calls it after
    // worker_done, and its lines go to `echo` alone.
    std::function<void()> self_update;

    // After the event loop: waits up to `bound` for a self-update the worker has begun, then
    // for a swap halfway through; while the returned lock is held no swap begins, so the
    // process may end. Returns at once when none was begun (a window closed mid-run).
    [[nodiscard]] std::unique_lock<std::mutex> wait_for_self_update(
        std::chrono::milliseconds bound);
    // Held by the self-update across its two renames.
    std::mutex swap_gate;

  private:
    void apply(const ProgressMessage& message);
    void run_self_update_after_end();
    void keep_self_update(std::unique_ptr<SelfUpdatePlan> plan);
    void apply_progress_mode(const ProgressMode& mode);
    void show_error_end(const std::string& message);
    void schedule_poll();
    void destroy();

    std::mutex self_update_mutex_;
    std::condition_variable self_update_ended_;
    bool self_update_running_ = false;
};

}  // namespace mossgate
