#include "bootstrap/window/qt/qt_window_view.hpp"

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

#include "bootstrap/window/qt/art.hpp"
#include "bootstrap/window/qt/progress_bar.hpp"
#include "bootstrap/window/qt/qt_translation.hpp"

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
class LogView : public QPlainTextEdit, public LogElement {
  public:
    using QPlainTextEdit::QPlainTextEdit;
    void set_read_only(bool on) override { setReadOnly(on); }
    void insert_at_end(const std::string& text) override {
        QTextCursor cursor = textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(qstr(text));
        setTextCursor(cursor);
    }
    void scroll_to_end() override {
        ensureCursorVisible();
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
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

namespace {

// The label shows the text's value whenever it is set.
void bind_label(QLabel* label, const char* name, ChangeableText& text) {
    label->setObjectName(QString::fromLatin1(name));
    text.bind([label = QPointer<QLabel>(label)](const std::string& value) {
        if (label) label->setText(qstr(value));
    });
}

QLabel* bound_label(QWidget* parent, const char* style, const char* name, ChangeableText& text,
                    int margin_top = 0, int margin_bottom = 0) {
    QLabel* label = styled_label(parent, style, QString(), margin_top, margin_bottom);
    bind_label(label, name, text);
    return label;
}

}  // namespace

QtWindowView::~QtWindowView() {
    delete root.data();
}

void QtWindowView::build(UpdaterWindow& window) {
    // The standard buttons of the boxes read in Russian, like the rest of the window.
    install_qt_translation();
    auto* widget = new RootWidget;
    root = widget;
    _app_icon_image = QImage();
    _set_app_icon();
    root->setWindowTitle(QStringLiteral("Mossgate"));
    root->resize(UpdaterWindow::WIDTH, UpdaterWindow::HEIGHT);
    root->setMinimumSize(UpdaterWindow::MIN_WIDTH, UpdaterWindow::MIN_HEIGHT);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, colors::WINDOW_BACKGROUND);
    root->setPalette(palette);
    root->setAutoFillBackground(true);
    _build_ui(window);
    window.progress = progress_bar;
    window.log_text = static_cast<LogView*>(log_view);
    widget->on_close_request = [&window] { window._on_close(); };
}

void QtWindowView::_set_app_icon() {
    const QImage image = draw_app_icon();
    _app_icon_image = image;
    // A platform without window icons keeps its default one; nothing else depends on it.
    if (image.isNull()) return;
    const QIcon icon(QPixmap::fromImage(image));
    root->setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
}

void QtWindowView::_build_ui(UpdaterWindow& window) {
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
    outer_layout->addWidget(build_header(outer, window), 0, 0);
    outer_layout->addWidget(build_status_card(outer, window), 1, 0);
    outer_layout->addWidget(build_log_card(outer), 2, 0);
}

QWidget* QtWindowView::build_header(QWidget* parent, UpdaterWindow& window) {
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
    layout->addWidget(bound_label(header, "HeroMuted", "version_line", window.version_info_var, 4),
                      2, 1, Qt::AlignLeft);
    return header;
}

QWidget* QtWindowView::build_status_card(QWidget* parent, UpdaterWindow& window) {
    QWidget* card = styled_panel(parent, "Card");
    auto* layout = padded_grid(card, 16);
    layout->setColumnStretch(0, 1);
    layout->addWidget(bound_label(card, "Title", "stage_line", window.stage_var), 0, 0,
                      Qt::AlignLeft);
    auto* detail_line = new WrappedLabel(card);
    styled_label(detail_line, "Muted", 6, 10);
    bind_label(detail_line, "detail_line", window.detail_var);
    detail_line->setWordWrap(true);
    // Fills its cell up to the wrap width, so long texts continue on further lines.
    detail_line->setMaximumWidth(UpdaterWindow::DETAIL_WRAP_WIDTH);
    detail_line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(detail_line, 1, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* progress = new ProgressBar(card);
    progress_bar = progress;
    progress->setObjectName(QStringLiteral("progress"));
    progress->set_colors(colors::ACCENT_TROUGH, colors::ACCENT_TROUGH, colors::ACCENT_BAR);
    progress->set_indeterminate(true);
    progress->set_maximum(100.0);
    progress->set_value(0.0);
    layout->addWidget(progress, 2, 0);
    progress->start_animation();
    layout->addWidget(bound_label(card, "Muted", "progress_line", window.progress_text_var, 8), 3,
                      0, Qt::AlignLeft);
    return card;
}

QWidget* QtWindowView::build_log_card(QWidget* parent) {
    QWidget* card = styled_panel(parent, "Card");
    auto* layout = padded_grid(card, 12);
    layout->setColumnStretch(0, 1);
    layout->setRowStretch(1, 1);
    layout->addWidget(styled_label(card, "Title", QStringLiteral("Ход обновления")), 0, 0,
                      Qt::AlignLeft);
    auto* log_text = new LogView(card);
    log_view = log_text;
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

bool QtWindowView::ask_yes_no(const std::string& title, const std::string& text) {
    const QPointer<QMessageBox> box = make_box(root, QMessageBox::Question, qstr(title), qstr(text),
                                               QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    close_question_ = box;
    const int answer = box->exec();
    delete box.data();
    return answer == QMessageBox::Yes;
}

void QtWindowView::show_error(const std::string& title, const std::string& text) {
    const QPointer<QMessageBox> box =
        make_box(root, QMessageBox::Critical, qstr(title), qstr(text), QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
    box->exec();
    delete box.data();
}

void QtWindowView::end_question() {
    if (close_question_) close_question_->done(QMessageBox::No);
}

void QtWindowView::destroy() {
    if (!root) return;
    root->hide();
    root->deleteLater();
}

void QtWindowView::schedule(int delay_ms, std::function<void()> action) {
    if (root) QTimer::singleShot(delay_ms, root, std::move(action));
}

void QtWindowView::run_event_loop() {
    if (!root) return;
    QEventLoop loop;
    QObject::connect(root, &QObject::destroyed, &loop, &QEventLoop::quit);
    root->show();
    loop.exec();
}

}  // namespace mossgate
