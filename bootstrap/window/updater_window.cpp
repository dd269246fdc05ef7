#include "bootstrap/window/updater_window.hpp"

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyleFactory>
#include <algorithm>
#ifdef MOSSGATE_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif
#include <exception>
#include <thread>

#include "bootstrap/platform/platform.hpp"
#include "bootstrap/settings.hpp"
#include "bootstrap/update/update_run.hpp"
#include "bootstrap/window/art.hpp"
#include "bootstrap/window/progress_bar.hpp"
#include "bootstrap/window/qt_translation.hpp"

namespace mossgate {

namespace {

// The families the window asks for, here and in its style sheet.
const QString UI_FONT = QStringLiteral("Segoe UI");
const QString LOG_FONT = QStringLiteral("Consolas");
const QString HERO_FONT = QStringLiteral("Bahnschrift SemiBold");
constexpr int FONT_POINTS = 10;

QString qstr(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The top-level window; its close request goes to a hook instead of closing it.
class RootWidget : public QWidget {
  public:
    std::function<void()> on_close_request;

  protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (on_close_request) on_close_request();
    }
};

// The log view asks for ten lines of text but yields when the window is smaller.
class LogView : public QPlainTextEdit {
  public:
    using QPlainTextEdit::QPlainTextEdit;
    QSize sizeHint() const override {
        const int lines = fontMetrics().lineSpacing() * 10;
        return {QPlainTextEdit::sizeHint().width(), lines + 2 * LOG_PADDING};
    }
    QSize minimumSizeHint() const override {
        return {QPlainTextEdit::minimumSizeHint().width(),
                fontMetrics().lineSpacing() + 2 * LOG_PADDING};
    }
    static constexpr int LOG_PADDING = 10;

  protected:
    // A view that showed its newest line keeps showing it when the window's layout makes it
    // smaller, as it does when a longer detail text arrives in the same pass as a log line.
    void resizeEvent(QResizeEvent* event) override {
        QScrollBar* bar = verticalScrollBar();
        const bool at_end = bar->value() == bar->maximum();
        QPlainTextEdit::resizeEvent(event);
        if (at_end) bar->setValue(bar->maximum());
    }
};

// A word-wrapped label whose height is always that of its text broken at the label's own
// width. QLabel answers the layout's height-for-width question for the whole cell's width,
// while a maximum width keeps the label narrower, so the text would be cut off; and its size
// hint guesses a narrow width that makes a short text look several lines tall.
class WrappedLabel : public QLabel {
  public:
    using QLabel::QLabel;
    int heightForWidth(int width) const override {
        return QLabel::heightForWidth(std::min(width, maximumWidth()));
    }
    QSize sizeHint() const override {
        const int width = std::min(maximumWidth(), unwrapped_width());
        return {width, heightForWidth(width)};
    }

  private:
    int unwrapped_width() const {
        const QMargins margins = contentsMargins();
        return fontMetrics()
                   .boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), Qt::AlignLeft,
                                 text())
                   .width() +
               margins.left() + margins.right();
    }
};

QWidget* styled_panel(QWidget* parent, const char* style) {
    auto* panel = new QFrame(parent);
    panel->setProperty("mgStyle", style);
    panel->setAttribute(Qt::WA_StyledBackground, true);
    return panel;
}

QGridLayout* padded_grid(QWidget* panel, int padding) {
    auto* layout = new QGridLayout(panel);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    return layout;
}

// Every text in the window is plain: nothing the server or a package says may format it or
// carry a link.
QLabel* styled_label(QLabel* label, const char* style, int margin_top = 0, int margin_bottom = 0) {
    label->setProperty("mgStyle", style);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setContentsMargins(0, margin_top, 0, margin_bottom);
    return label;
}

QLabel* styled_label(QWidget* parent, const char* style, const QString& text, int margin_top = 0,
                     int margin_bottom = 0) {
    return styled_label(new QLabel(text, parent), style, margin_top, margin_bottom);
}

}  // namespace

void preload_font_configuration() {
#ifdef MOSSGATE_HAVE_FONTCONFIG
    // Thread-safe, and Qt's own call later finds the configuration loaded.
    static_cast<void>(FcInit());
#endif
}

void preload_window_fonts() {
    for (const QString& family : {UI_FONT, LOG_FONT, HERO_FONT}) {
        static_cast<void>(QFontMetrics(QFont(family, FONT_POINTS)).height());
    }
}

void ChangeableText::set(const QString& value) {
    value_ = value;
    if (label_) label_->setText(value_);
}

void ChangeableText::bind(QLabel* label) {
    label_ = label;
    if (label_) label_->setText(value_);
}

namespace {

void bind_label(QLabel* label, const char* name, ChangeableText& text) {
    label->setObjectName(QString::fromLatin1(name));
    text.bind(label);
}

QLabel* bound_label(QWidget* parent, const char* style, const char* name, ChangeableText& text,
                    int margin_top = 0, int margin_bottom = 0) {
    QLabel* label = styled_label(parent, style, QString(), margin_top, margin_bottom);
    bind_label(label, name, text);
    return label;
}

}  // namespace

UpdaterWindow::UpdaterWindow(std::string app_zip_url_, std::string launcher_version_url_)
    : app_zip_url(std::move(app_zip_url_)),
      launcher_version_url(std::move(launcher_version_url_)),
      version_info_var(QStringLiteral("mg %1 | сервер: ...").arg(qstr(BOOTSTRAP_VERSION))),
      version_endpoints{std::string(DEFAULT_APP_VERSION_URL),
                        std::string(DEFAULT_LAUNCHER_VERSION_URL)} {
    // The standard buttons of the boxes read in Russian, like the rest of the window.
    install_qt_translation();
    auto* window = new RootWidget;
    root = window;
    _app_icon_image = QImage();
    _set_app_icon();
    root->setWindowTitle(QStringLiteral("Mossgate"));
    root->resize(620, 420);
    root->setMinimumSize(560, 380);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, colors::WINDOW_BACKGROUND);
    root->setPalette(palette);
    root->setAutoFillBackground(true);

    ask_yes_no = [this](const QString& title, const QString& text) {
        return ask_close_question(title, text);
    };
    show_error = [this](const QString& title, const QString& text) { show_error_box(title, text); };

    _build_ui();
    window->on_close_request = [this] { _on_close(); };
    QTimer::singleShot(POLL_INTERVAL_MS, root, [this] { _poll_queue(); });
}

UpdaterWindow::~UpdaterWindow() {
    delete root.data();
}

void UpdaterWindow::_set_app_icon() {
    const QImage image = draw_app_icon();
    _app_icon_image = image;
    // A platform without window icons keeps its default one; nothing else depends on it.
    if (image.isNull()) return;
    const QIcon icon(QPixmap::fromImage(image));
    root->setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
}

void UpdaterWindow::_build_ui() {
    // Fusion is Qt's flat theme; without it the default style stays and the sheet still applies.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
    root->setFont(QFont(UI_FONT, FONT_POINTS));
    root->setStyleSheet(window_style_sheet());

    auto* root_layout = padded_grid(root, 0);
    QWidget* outer = styled_panel(root, "HeroCard");
    root_layout->addWidget(outer, 0, 0);

    auto* outer_layout = padded_grid(outer, 12);
    // The gaps of 10 above the status card and the log card.
    outer_layout->setVerticalSpacing(10);
    outer_layout->setColumnStretch(0, 1);
    outer_layout->setRowStretch(2, 1);
    outer_layout->addWidget(build_header(outer), 0, 0);
    outer_layout->addWidget(build_status_card(outer), 1, 0);
    outer_layout->addWidget(build_log_card(outer), 2, 0);
}

QWidget* UpdaterWindow::build_header(QWidget* parent) {
    QWidget* header = styled_panel(parent, "HeroCard");
    auto* layout = padded_grid(header, 12);
    layout->setHorizontalSpacing(12);
    layout->setColumnStretch(1, 1);
    auto* art = new QLabel(header);
    art->setObjectName(QStringLiteral("header_art"));
    art->setTextFormat(Qt::PlainText);
    art->setFixedSize(HEADER_ART_WIDTH, HEADER_ART_HEIGHT);
    art->setPixmap(QPixmap::fromImage(draw_header_art()));
    art->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(art, 0, 0, 3, 1, Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(styled_label(header, "HeroTitle", QStringLiteral("Mossgate")), 0, 1,
                      Qt::AlignLeft);
    layout->addWidget(styled_label(header, "HeroMuted",
                                   QStringLiteral("Проверка обновлений и запуск лаунчера"), 2),
                      1, 1, Qt::AlignLeft);
    layout->addWidget(bound_label(header, "HeroMuted", "version_line", version_info_var, 4), 2, 1,
                      Qt::AlignLeft);
    return header;
}

QWidget* UpdaterWindow::build_status_card(QWidget* parent) {
    QWidget* card = styled_panel(parent, "Card");
    auto* layout = padded_grid(card, 16);
    layout->setColumnStretch(0, 1);
    layout->addWidget(bound_label(card, "Title", "stage_line", stage_var), 0, 0, Qt::AlignLeft);
    auto* detail_line = new WrappedLabel(card);
    styled_label(detail_line, "Muted", 6, 10);
    bind_label(detail_line, "detail_line", detail_var);
    detail_line->setWordWrap(true);
    // Fills its cell up to the wrap width, so long texts continue on further lines.
    detail_line->setMaximumWidth(DETAIL_WRAP_WIDTH);
    detail_line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(detail_line, 1, 0, Qt::AlignLeft | Qt::AlignTop);
    progress = new ProgressBar(card);
    progress->setObjectName(QStringLiteral("progress"));
    progress->set_colors(colors::ACCENT_TROUGH, colors::ACCENT_TROUGH, colors::ACCENT_BAR);
    progress->set_indeterminate(true);
    progress->set_maximum(100.0);
    progress->set_value(0.0);
    layout->addWidget(progress, 2, 0);
    progress->start_animation();
    layout->addWidget(bound_label(card, "Muted", "progress_text", progress_text_var, 8), 3, 0,
                      Qt::AlignLeft);
    return card;
}

QWidget* UpdaterWindow::build_log_card(QWidget* parent) {
    QWidget* card = styled_panel(parent, "Card");
    auto* layout = padded_grid(card, 12);
    layout->setColumnStretch(0, 1);
    layout->setRowStretch(1, 1);
    layout->addWidget(styled_label(card, "Title", QStringLiteral("Ход обновления")), 0, 0,
                      Qt::AlignLeft);
    log_text = new LogView(card);
    log_text->setObjectName(QStringLiteral("log_text"));
    log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_text->setFrameShape(QFrame::NoFrame);
    log_text->setFont(QFont(LOG_FONT, FONT_POINTS));
    // The style's padding of 10 is the whole gap to the text; the document adds none of its own.
    log_text->document()->setDocumentMargin(0);
    // The gap of 8 above the view.
    auto* holder = new QWidget(card);
    auto* holder_layout = padded_grid(holder, 0);
    holder_layout->setContentsMargins(0, 8, 0, 0);
    holder_layout->addWidget(log_text, 0, 0);
    layout->addWidget(holder, 1, 0);
    log_text->setReadOnly(true);
    return card;
}

void UpdaterWindow::_on_close() {
    if (!worker_done.load()) {
        if (!ask_yes_no(QStringLiteral("Mossgate"),
                        QStringLiteral("Обновление ещё выполняется. Закрыть окно?"))) {
            return;
        }
    }
    destroy();
}

namespace {

// The window's boxes live on the heap, never on the stack: the window, their parent, may be
// destroyed while one is open, and a box on the stack would then be freed twice.
QPointer<QMessageBox> make_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                               const QString& text, QMessageBox::StandardButtons buttons) {
    auto* box = new QMessageBox(icon, title, text, buttons, parent);
    box->setTextFormat(Qt::PlainText);
    return box;
}

}  // namespace

bool UpdaterWindow::ask_close_question(const QString& title, const QString& text) {
    const QPointer<QMessageBox> box =
        make_box(root, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    close_question_ = box;
    const int answer = box->exec();
    delete box.data();
    return answer == QMessageBox::Yes;
}

void UpdaterWindow::show_error_box(const QString& title, const QString& text) {
    const QPointer<QMessageBox> box =
        make_box(root, QMessageBox::Critical, title, text, QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
    box->exec();
    delete box.data();
}

void UpdaterWindow::end_close_question() {
    // The question asks about a run that has ended: the run's end wins, as if the user said No.
    if (close_question_) close_question_->done(QMessageBox::No);
}

void UpdaterWindow::destroy() {
    end_close_question();
    if (!root) return;
    root->hide();
    root->deleteLater();
}

int UpdaterWindow::run() {
    std::thread([this] { _worker(); }).detach();
    if (root) {
        QEventLoop loop;
        QObject::connect(root, &QObject::destroyed, &loop, &QEventLoop::quit);
        root->show();
        loop.exec();
    }
    return 0;
}

void UpdaterWindow::_post(const std::string& kind, ProgressPayload payload) {
    queue.put(ProgressMessage{kind, std::move(payload)});
}

void UpdaterWindow::_log(const std::string& message) {
    _post("log", stamped_log_line(message));
}

void UpdaterWindow::_worker() {
    try {
        _run_update_flow();
        _post("success");
    } catch (const std::exception& error) {
        _post("error", platform::failure_text(error));
    } catch (...) {
        _post("error", std::string("Unknown error"));
    }
    worker_done.store(true);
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
    run_update_flow(
        UpdateRunSettings{app_zip_url, version_endpoints, std::string(PACKAGE_PUBLIC_KEY)},
        channel);
}

void UpdaterWindow::_append_log(const QString& line) {
    log_text->setReadOnly(false);
    QTextCursor cursor = log_text->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(line + QLatin1Char('\n'));
    log_text->setTextCursor(cursor);
    log_text->ensureCursorVisible();
    log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
    log_text->setReadOnly(true);
}

void UpdaterWindow::_poll_queue() {
    // Messages that arrive while the window is gone have nobody to show them.
    while (root) {
        auto message = queue.try_take();
        if (!message) break;
        apply(*message);
    }
    if (root) QTimer::singleShot(POLL_INTERVAL_MS, root, [this] { _poll_queue(); });
}

void UpdaterWindow::apply(const ProgressMessage& message) {
    const auto text = [&] {
        const auto* value = std::get_if<std::string>(&message.payload);
        return value ? qstr(*value) : QString();
    };
    if (message.kind == "stage") {
        stage_var.set(text());
    } else if (message.kind == "detail") {
        detail_var.set(text());
    } else if (message.kind == "progress_text") {
        progress_text_var.set(text());
    } else if (message.kind == "version_info") {
        version_info_var.set(text());
    } else if (message.kind == "progress_mode") {
        if (const auto* mode = std::get_if<ProgressMode>(&message.payload))
            apply_progress_mode(*mode);
    } else if (message.kind == "progress_value") {
        if (const auto* value = std::get_if<double>(&message.payload)) progress->set_value(*value);
    } else if (message.kind == "log") {
        _append_log(text());
    } else if (message.kind == "success") {
        end_close_question();
        if (root) QTimer::singleShot(CLOSE_DELAY_MS, root, [this] { destroy(); });
    } else if (message.kind == "error") {
        show_error_end(text());
    }
    // Any other kind is dropped.
}

void UpdaterWindow::apply_progress_mode(const ProgressMode& mode) {
    if (mode.mode == "indeterminate") {
        progress->set_indeterminate(true);
        progress->start_animation();
        return;
    }
    progress->stop_animation();
    progress->set_indeterminate(false);
    const double maximum = mode.maximum.value_or(0.0);
    progress->set_maximum(maximum == 0.0 ? 100.0 : maximum);
}

void UpdaterWindow::show_error_end(const QString& message) {
    end_close_question();
    stage_var.set(QStringLiteral("Ошибка обновления"));
    detail_var.set(message);
    progress->stop_animation();
    progress->set_indeterminate(false);
    progress_text_var.set(QString());
    _append_log(QStringLiteral("[%1] Ошибка: %2").arg(qstr(local_time_of_day()), message));
    show_error(QStringLiteral("Mossgate"), message);
}

}  // namespace mossgate
