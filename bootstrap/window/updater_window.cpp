/*
 * Carries an update run's progress from a worker thread to the window. The worker runs the update
 * and puts messages on a queue; on the UI thread a one-shot timer that rearms itself drains the
 * queue and applies each message to the texts, bar and log. A successful run closes the window
 * after a short delay, while a failed one leaves it open and shows a box. A self-update plan
 * handed on by the run is carried out on the same worker once the run's end has been posted, and
 * the main thread can wait for it after the event loop.
 */
#include "bootstrap/window/updater_window.hpp"

#include <exception>
#include <thread>

#include "bootstrap/platform/platform.hpp"
#include "bootstrap/settings.hpp"
#include "bootstrap/update/run_texts.hpp"
#include "bootstrap/update/self_update.hpp"
#include "bootstrap/update/update_run.hpp"

namespace mossgate {

// The value is stored even with no label bound yet; bind() then shows the latest one.
void ChangeableText::set(const std::string& value) {
    value_ = value;
    if (show_) show_(value_);
}

void ChangeableText::bind(std::function<void(const std::string&)> show) {
    show_ = std::move(show);
    if (show_) show_(value_);
}

UpdaterWindow::UpdaterWindow(std::string app_zip_url_, WindowView& view,
                             std::string launcher_version_url_)
    : app_zip_url(std::move(app_zip_url_)),
      launcher_version_url(std::move(launcher_version_url_)),
      root(view),
      version_info_var("mg " + texts::program_version(BOOTSTRAP_VERSION, CHANNEL_NAME) +
                       " | сервер: ..."),
      version_endpoints{std::string(DEFAULT_APP_VERSION_URL),
                        std::string(DEFAULT_LAUNCHER_VERSION_URL)} {
    ask_yes_no = [this](const std::string& title, const std::string& text) {
        return root.ask_yes_no(title, text);
    };
    show_error = [this](const std::string& title, const std::string& text) {
        root.show_error(title, text);
    };
    // Runs after the members and both box callbacks are set, because the view binds the texts and
    // may keep a reference to this object.
    root.build(*this);
    schedule_poll();
}

void UpdaterWindow::_on_close() {
    if (!worker_done.load()) {
        if (!ask_yes_no("Mossgate", "Обновление ещё выполняется. Закрыть окно?")) return;
    }
    destroy();
}

// Ending the question first makes a pending ask_yes_no return No, so the _on_close that asked it
// returns without destroying the window a second time.
void UpdaterWindow::destroy() {
    root.end_question();
    if (root.exists()) root.destroy();
}

int UpdaterWindow::run() {
    // The thread is never joined: if the window is closed mid-run, run() returns while the worker
    // is still going.
    std::thread([this] { _worker(); }).detach();
    if (root.exists()) root.run_event_loop();
    return 0;
}

void UpdaterWindow::_post(const std::string& kind, ProgressPayload payload) {
    queue.put(ProgressMessage{kind, std::move(payload)});
}

void UpdaterWindow::_log(const std::string& message) {
    // Stamped once, so the echo and the window show the same time; the echo comes first because
    // the line is then moved into the queue.
    std::string line = stamped_log_line(message);
    if (echo) echo(line);
    _post(KIND_LOG, std::move(line));
}

// An exception leaving a thread's function would end the process, so both handlers turn a failure
// into an error message instead.
void UpdaterWindow::_worker() {
    try {
        _run_update_flow();
        _post(KIND_SUCCESS);
    } catch (const std::exception& error) {
        const std::string text = platform::failure_text(error);
        if (echo) echo("result: error: " + text);
        _post(KIND_ERROR, text);
    } catch (...) {
        if (echo) echo("result: error: Unknown error");
        _post(KIND_ERROR, std::string("Unknown error"));
    }
    run_self_update_after_end();
}

void UpdaterWindow::run_self_update_after_end() {
    {
        const std::lock_guard lock(self_update_mutex_);
        self_update_running_ = self_update_running_ || static_cast<bool>(self_update);
    }
    // The run's end stands before the self-update begins: the window closes on its own time,
    // and a close question is no longer asked.
    worker_done.store(true);
    if (self_update) {
        try {
            self_update();
        } catch (...) {
            // Never changes the run's end.
        }
        // Dropped before the running flag is cleared, so a waiter woken by the notification finds
        // the plan already released.
        self_update = nullptr;  // the cache lock goes with it
    }
    const std::lock_guard lock(self_update_mutex_);
    self_update_running_ = false;
    self_update_ended_.notify_all();
}

// The bound limits only the first wait. With a bound of 30 s, a self-update that ends after 2 s
// releases the caller then; one still running at 30 s is no longer waited for, but a swap holding
// the gate is waited out however long it takes.
std::unique_lock<std::mutex> UpdaterWindow::wait_for_self_update(std::chrono::milliseconds bound) {
    {
        std::unique_lock lock(self_update_mutex_);
        self_update_ended_.wait_for(lock, bound, [this] { return !self_update_running_; });
    }
    return std::unique_lock<std::mutex>(swap_gate);
}

void UpdaterWindow::_run_update_flow() {
    if (update_flow_override) {
        update_flow_override();
        return;
    }
    ProgressChannel channel{[this](const std::string& kind, ProgressPayload payload) {
                                _post(kind, std::move(payload));
                            },
                            [this](const std::string& message) { _log(message); }};
    UpdateRunSettings settings{app_zip_url, version_endpoints, std::string(PACKAGE_PUBLIC_KEY)};
    settings.program_path = program_path;
    std::unique_ptr<SelfUpdatePlan> plan;
    std::string outcome;
    try {
        outcome = run_update_flow(settings, channel, &plan);
    } catch (...) {
        keep_self_update(std::move(plan));  // a failed run hands it on too
        throw;
    }
    keep_self_update(std::move(plan));
    if (echo) echo("result: " + outcome);
}

void UpdaterWindow::keep_self_update(std::unique_ptr<SelfUpdatePlan> plan) {
    if (!plan) return;
    {
        // Due before the run's end is posted, so that the end of the event loop, however
        // soon it comes, finds it.
        const std::lock_guard lock(self_update_mutex_);
        self_update_running_ = true;
    }
    plan->swap_gate = &swap_gate;
    // std::function needs a copyable callable, which a captured unique_ptr would prevent, hence
    // the shared_ptr.
    self_update = [this, shared = std::shared_ptr<SelfUpdatePlan>(std::move(plan))] {
        run_self_update(*shared, [this](const std::string& line) {
            if (echo) echo(stamped_log_line(line));
        });
    };
}

void UpdaterWindow::_append_log(const std::string& line) {
    log_text->set_read_only(false);
    log_text->insert_at_end(line + '\n');
    log_text->scroll_to_end();
    log_text->set_read_only(true);
}

void UpdaterWindow::schedule_poll() {
    root.schedule(POLL_INTERVAL_MS, [this] { _poll_queue(); });
}

// Rearming comes after the drain, so polls never overlap. An error message blocks here inside its
// box, and the window may be gone when apply() returns; that is why exists() is checked before
// each message and again before rearming.
void UpdaterWindow::_poll_queue() {
    // Messages that arrive while the window is gone have nobody to show them.
    while (root.exists()) {
        auto message = queue.try_take();
        if (!message) break;
        apply(*message);
    }
    if (root.exists()) schedule_poll();
}

void UpdaterWindow::apply(const ProgressMessage& message) {
    // A payload of another type gives an empty text, so the label is cleared; the mode and value
    // messages below ignore such a payload instead.
    const auto text = [&] {
        const auto* value = std::get_if<std::string>(&message.payload);
        return value ? *value : std::string();
    };
    if (message.kind == KIND_STAGE) {
        stage_var.set(text());
    } else if (message.kind == KIND_DETAIL) {
        detail_var.set(text());
    } else if (message.kind == KIND_PROGRESS_TEXT) {
        progress_text_var.set(text());
    } else if (message.kind == KIND_VERSION_INFO) {
        version_info_var.set(text());
    } else if (message.kind == KIND_PROGRESS_MODE) {
        if (const auto* mode = std::get_if<ProgressMode>(&message.payload))
            apply_progress_mode(*mode);
    } else if (message.kind == KIND_PROGRESS_VALUE) {
        if (const auto* value = std::get_if<double>(&message.payload)) progress->set_value(*value);
    } else if (message.kind == KIND_LOG) {
        _append_log(text());
    } else if (message.kind == KIND_SUCCESS) {
        // A close question asked about a run that has ended: the end wins, as if No was said.
        root.end_question();
        root.show_end(false);
        root.schedule(CLOSE_DELAY_MS, [this] { destroy(); });
    } else if (message.kind == KIND_ERROR) {
        show_error_end(text());
    }
    // Any other kind is dropped.
}

void UpdaterWindow::apply_progress_mode(const ProgressMode& mode) {
    if (mode.mode == MODE_INDETERMINATE) {
        progress->set_indeterminate(true);
        progress->start_animation();
        return;
    }
    // Stopping also resets the value to 0, so a measured phase starts with an empty bar.
    progress->stop_animation();
    progress->set_indeterminate(false);
    const double maximum = mode.maximum.value_or(0.0);
    // A missing maximum becomes 0.0 and then 100.0, as does an explicit 0; 2048 stays 2048.
    progress->set_maximum(maximum == 0.0 ? 100.0 : maximum);
}

void UpdaterWindow::show_error_end(const std::string& message) {
    root.end_question();
    stage_var.set("Ошибка обновления");
    detail_var.set(message);
    progress->stop_animation();
    progress->set_indeterminate(false);
    progress_text_var.set(std::string());
    // Written straight to the view, not through _log, because _worker has already echoed the
    // failure.
    _append_log("[" + local_time_of_day() + "] Ошибка: " + message);
    root.show_end(true);
    // Comes last because the box is modal: the texts, bar and log already show the failure while
    // it is open. Nothing here closes the window afterwards; that is left to the user.
    show_error("Mossgate", message);
}

}  // namespace mossgate
