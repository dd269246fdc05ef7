#pragma once
// The progress window: owns the top-level window and its elements, the message queue from
// the worker, the worker_done flag and the package URL. Built and used on the UI (main)
// thread; the worker touches only queue, worker_done, app_zip_url, version_endpoints and
// update_flow_override (the last three set before run() and only read afterwards).

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "bootstrap/progress_message.hpp"

class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QWidget;

namespace mossgate {

class ProgressBar;

// The fonts take several milliseconds to load on first use, which the window's construction
// would wait for; these load them on another thread beforehand. The first reads the system's
// font configuration where Qt uses fontconfig (any time, even before the application object
// exists); the second, once the application object exists, Qt's font database and the
// window's fonts with their fallbacks (most machines lack them).
void preload_font_configuration();
void preload_window_fonts();

// A text bound to one label: setting it shows the new value at once.
class ChangeableText {
  public:
    explicit ChangeableText(QString initial) : value_(std::move(initial)) {}
    void set(const QString& value);
    const QString& get() const { return value_; }
    void bind(QLabel* label);

  private:
    QString value_;
    QPointer<QLabel> label_;
};

class UpdaterWindow {
  public:
    static constexpr int POLL_INTERVAL_MS = 80;
    static constexpr int CLOSE_DELAY_MS = 250;
    static constexpr int DETAIL_WRAP_WIDTH = 560;

    // May throw when the window cannot be built (no display).
    explicit UpdaterWindow(std::string app_zip_url, std::string launcher_version_url = {});
    ~UpdaterWindow();
    UpdaterWindow(const UpdaterWindow&) = delete;
    UpdaterWindow& operator=(const UpdaterWindow&) = delete;

    void _set_app_icon();
    void _build_ui();
    void _on_close();
    // Starts the worker as a detached thread and runs the event loop until the window is
    // destroyed. Returns 0.
    int run();
    // Any thread.
    void _post(const std::string& kind, ProgressPayload payload = {});
    // Worker thread: stamps the line with the local time now and posts it as "log".
    void _log(const std::string& message);
    // Worker thread body: the update run, then "success" or "error", then worker_done.
    void _worker();
    void _run_update_flow();
    void _append_log(const QString& line);
    void _poll_queue();

    // Fields, in the order construction sets them.
    const std::string app_zip_url;
    const std::string
        launcher_version_url;  // kept, never read: the version check asks the built-in endpoints
    QPointer<QWidget> root;
    QImage _app_icon_image;
    ProgressQueue queue;
    std::atomic<bool> worker_done{false};
    ChangeableText stage_var{QStringLiteral("Подготовка...")};
    ChangeableText detail_var{QStringLiteral("Запуск обновлятора Mossgate")};
    ChangeableText progress_text_var{QString()};
    ChangeableText version_info_var;
    ProgressBar* progress = nullptr;
    QPlainTextEdit* log_text = nullptr;

    // Modal boxes, replaceable so tests can answer them. By default, Qt's boxes with their
    // text as plain text; the question is closed (as No) when the run ends while it is open.
    std::function<bool(const QString& title, const QString& text)> ask_yes_no;
    std::function<void(const QString& title, const QString& text)> show_error;
    // The version endpoints the update run asks, in order: the built-in two.
    std::vector<std::string> version_endpoints;
    // Replaces the update run when set; for tests of the window alone.
    std::function<void()> update_flow_override;

  private:
    QWidget* build_header(QWidget* parent);
    QWidget* build_status_card(QWidget* parent);
    QWidget* build_log_card(QWidget* parent);
    void apply(const ProgressMessage& message);
    void apply_progress_mode(const ProgressMode& mode);
    void show_error_end(const QString& message);
    bool ask_close_question(const QString& title, const QString& text);
    void show_error_box(const QString& title, const QString& text);
    void end_close_question();
    void destroy();

    QPointer<QMessageBox> close_question_;
};

}  // namespace mossgate
