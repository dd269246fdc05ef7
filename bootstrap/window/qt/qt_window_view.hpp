#pragma once
// The progress window drawn with Qt Widgets (the Linux view). UI thread only.

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <functional>
#include <string>

#include "bootstrap/window/updater_window.hpp"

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

class QtWindowView final : public WindowView {
  public:
    QtWindowView() = default;
    ~QtWindowView() override;
    QtWindowView(const QtWindowView&) = delete;
    QtWindowView& operator=(const QtWindowView&) = delete;

    void build(UpdaterWindow& window) override;
    void schedule(int delay_ms, std::function<void()> action) override;
    bool exists() const override { return !root.isNull(); }
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    void show_error(const std::string& title, const std::string& text) override;
    void end_question() override;
    void destroy() override;
    void run_event_loop() override;

    void _set_app_icon();
    void _build_ui(UpdaterWindow& window);

    QPointer<QWidget> root;
    QImage _app_icon_image;
    ProgressBar* progress_bar = nullptr;
    QPlainTextEdit* log_view = nullptr;

  private:
    QWidget* build_header(QWidget* parent, UpdaterWindow& window);
    QWidget* build_status_card(QWidget* parent, UpdaterWindow& window);
    QWidget* build_log_card(QWidget* parent);

    QPointer<QMessageBox> close_question_;
};

}  // namespace mossgate
