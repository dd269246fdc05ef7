/*
 * Tests the updater window on real Qt widgets, from its first texts to a full run with a worker
 * thread. Most tests post messages, apply them in one pass and read the widgets back, with the two
 * message boxes replaced by functions that only record. Tests about the boxes put the real ones
 * back and let a timer play the user, since a modal box holds up the code that opened it. The
 * run() tests hold the worker on a condition variable, so that the window can be closed at a
 * chosen moment of the run.
 */
#include "bootstrap/window/qt/qt_window_view.hpp"

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>
#include <QtGui/QFontInfo>
#include <QtGui/QFontMetrics>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/window/qt/progress_bar.hpp"
#include "window/qt/window_fixture.hpp"

namespace mossgate {
namespace {

using test::process_for;
using test::process_until;

// The message boxes on screen, in the order the application lists them.
QList<QMessageBox*> open_boxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // topLevelWidgets() also lists hidden widgets, so a box that is closed but not yet deleted
        // has to be left out here.
        if (box && box->isVisible()) boxes << box;
    }
    return boxes;
}

QStringList open_box_texts() {
    QStringList texts;
    for (QMessageBox* box : open_boxes()) texts << box->text();
    return texts;
}

// Plays the user at the real message boxes: every box that opens is handed once to `meet`,
// which may read it, press one of its buttons or leave it open.
class BoxPlayer {
  public:
    // Looks for new boxes every 10 ms. This works while a modal box blocks the test, because the
    // box runs an event loop of its own and that loop fires this timer too.
    explicit BoxPlayer(std::function<void(QMessageBox*)> meet) : meet_(std::move(meet)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QMessageBox* box : open_boxes()) {
                if (met_.contains(box)) continue;
                // Noted before the call, because `meet_` may let events run and the timer could
                // then offer the same box a second time.
                met_ << box;
                meet_(box);
            }
        });
        timer_.start(10);
    }

  private:
    std::function<void(QMessageBox*)> meet_;
    // A QPointer turns null when its box is deleted, so a later box at the same address still
    // counts as new.
    QList<QPointer<QMessageBox>> met_;
    // Declared last and so destroyed first, which ends the ticks before the members they use are
    // gone.
    QTimer timer_;
};

// The height that `text` takes when broken into lines no wider than `width`.
int wrapped_height(const QFont& font, const QString& text, int width) {
    // The height of 100000 leaves the text free to grow downwards, so the width alone decides
    // where it breaks.
    return QFontMetrics(font)
        .boundingRect(QRect(0, 0, width, 100000), Qt::AlignLeft | Qt::TextWordWrap, text)
        .height();
}

// An error text that fills `lines` lines at the detail line's wrap width, each nearly full.
QString text_of_lines(const QFont& font, int lines) {
    const QStringList words = QStringLiteral(
                                  "Не удалось скачать обновление: сервер ответил HTTP 503 "
                                  "Service Unavailable, повторите попытку позже")
                                  .split(' ');
    // The height to fill, measured on `lines` copies of one short word, each on a line of its own.
    // For 3 lines that is "Не\nНе\nНе".
    const int wanted = wrapped_height(font, QStringList(lines, words[0]).join('\n'),
                                      UpdaterWindow::DETAIL_WRAP_WIDTH);
    QString text = words[0];
    // Adds one word at a time, going round the list, and returns the last text that still fits.
    // The loop has no end condition because a growing text must at some point need one more line.
    for (int i = 1;; ++i) {
        const QString longer = text + ' ' + words[i % words.size()];
        if (wrapped_height(font, longer, UpdaterWindow::DETAIL_WRAP_WIDTH) > wanted) return text;
        text = longer;
    }
}

class UpdaterWindowTest : public ::testing::Test {
  protected:
    // Several tests call this again inside a loop to start the next case with a new window and
    // empty records. `answer_yes` is not reset, so a test that changes it keeps its choice.
    void SetUp() override {
        test::qt_app();
        questions.clear();
        errors.clear();
        // The old window goes before the old view, which it refers to; the next line then replaces
        // the view.
        window.reset();
        view = std::make_unique<QtWindowView>();
        window =
            std::make_unique<UpdaterWindow>("https://example.invalid/mossgate/mg-app.zip", *view);
        // Kept before the replacement below, so that use_real_boxes() can put them back.
        real_ask_yes_no = window->ask_yes_no;
        real_show_error = window->show_error;
        // Answers at once, so a close request does not block the test. `answer_yes` is read at the
        // time of the question and may be set after SetUp().
        window->ask_yes_no = [this](const std::string& title, const std::string& text) {
            questions.push_back(QString::fromStdString(title + "|" + text));
            return answer_yes;
        };
        window->show_error = [this](const std::string& title, const std::string& text) {
            errors.push_back(QString::fromStdString(title + "|" + text));
        };
    }

    QStringList log_lines() const {
        QStringList lines = view->log_view->toPlainText().split('\n');
        // Each appended message ends in a newline, so the split leaves one empty string at the
        // end. Only that one is dropped; empty lines further up stay.
        if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
        return lines;
    }

    // Posts the messages and applies them in one pass, as the timer would.
    void apply(const std::vector<ProgressMessage>& messages) {
        for (const auto& m : messages) window->_post(m.kind, m.payload);
        window->_poll_queue();
    }

    // The window's own boxes, for tests that answer the real QMessageBox.
    void use_real_boxes() {
        window->ask_yes_no = real_ask_yes_no;
        window->show_error = real_show_error;
    }

    std::unique_ptr<QtWindowView> view;
    // Declared after `view`, so it is destroyed first.
    std::unique_ptr<UpdaterWindow> window;
    std::function<bool(const std::string&, const std::string&)> real_ask_yes_no;
    std::function<void(const std::string&, const std::string&)> real_show_error;
    bool answer_yes = false;
    QStringList questions;
    QStringList errors;
};

// The program loads the fonts on a helper thread while the window is built (each test runs in
// a process of its own, so the font database is loaded here for the first time). Under the
// thread sanitizer this shows any race; everywhere, the window gets the fonts it asks for.
TEST(WindowFonts, LoadedOnAHelperThreadWhileTheWindowIsBuilt) {
    // Runs before the application exists and before the helper starts, so that this step never
    // overlaps with the others.
    preload_font_configuration();
    test::qt_app();
    // From here the helper loads fonts while this thread builds the widgets that ask for them.
    std::thread helper(preload_window_fonts);
    QtWindowView view;
    UpdaterWindow window("https://example.invalid/mossgate/mg-app.zip", view);
    // Joined before anything is compared. A std::thread destroyed while still joinable would end
    // the program.
    helper.join();
    const QFontInfo log_font(view.log_view->font());
    EXPECT_FALSE(log_font.family().isEmpty());
    // Compared with what Qt picks for the same request, not with the name itself, because a
    // machine without Consolas gets a substitute.
    EXPECT_EQ(log_font.family(), QFontInfo(QFont(QStringLiteral("Consolas"), 10)).family());
    EXPECT_EQ(log_font.pointSize(), 10);
    EXPECT_EQ(QFontInfo(view.root->font()).family(),
              QFontInfo(QFont(QStringLiteral("Segoe UI"), 10)).family());
}

TEST_F(UpdaterWindowTest, OpensWithItsFirstTextsSizesAndAMovingBar) {
    QWidget* root = view->root;
    EXPECT_EQ(root->windowTitle(), "Mossgate");
    EXPECT_EQ(root->size(), QSize(620, 420));
    EXPECT_EQ(root->minimumSize(), QSize(560, 380));
    EXPECT_EQ(window->stage_var.get(), "Подготовка...");
    EXPECT_EQ(window->detail_var.get(), "Запуск обновлятора Mossgate");
    EXPECT_EQ(window->progress_text_var.get(), "");
    EXPECT_EQ(window->version_info_var.get(), "mg 0.2.0 | сервер: ...");
    // The variables were checked above; this checks that their texts also reached the labels.
    EXPECT_EQ(root->findChild<QLabel*>("stage_line")->text(), "Подготовка...");
    EXPECT_EQ(root->findChild<QLabel*>("version_line")->text(), "mg 0.2.0 | сервер: ...");
    EXPECT_TRUE(view->progress_bar->indeterminate());
    EXPECT_TRUE(view->progress_bar->animating());
    EXPECT_EQ(view->progress_bar->animation_interval(), 10);
    EXPECT_EQ(view->progress_bar->maximum(), 100.0);
    EXPECT_TRUE(view->log_view->isReadOnly());
    EXPECT_TRUE(view->log_view->toPlainText().isEmpty());

    QStringList fixed;
    // The headings that never change are found by their text, so their place in the window may
    // change freely.
    for (QLabel* label : root->findChildren<QLabel*>()) fixed << label->text();
    EXPECT_TRUE(fixed.contains("Mossgate"));
    EXPECT_TRUE(fixed.contains("Проверка обновлений и запуск лаунчера"));
    EXPECT_TRUE(fixed.contains("Ход обновления"));
}

TEST_F(UpdaterWindowTest, CannotBeMadeSmallerThanItsMinimum) {
    view->root->show();
    // Both sides are below the minimum of 560 by 380, so both are raised to it.
    view->root->resize(300, 200);
    EXPECT_EQ(view->root->size(), QSize(560, 380));
}

struct BarState {
    bool indeterminate;
    double maximum;
    double value;
    bool animating;
};

struct MessageCase {
    const char* name;
    std::vector<ProgressMessage> messages;
    BarState bar;
    // The defaults are the texts a new window shows, so a case names a text only if its messages
    // change it.
    std::string stage = "Подготовка...";
    std::string progress_text = "";
};

TEST_F(UpdaterWindowTest, MessagesChangeTheirElements) {
    const ProgressMode determinate{"determinate", 100.0};
    const std::vector<MessageCase> cases = {
        {"determinate switch empties the bar",
         {{"progress_mode", determinate}},
         {false, 100, 0, false}},
        {"value after determinate",
         {{"progress_mode", determinate}, {"progress_value", 42.5}},
         {false, 100, 42.5, false}},
        {"any other mode word is determinate",
         {{"progress_mode", ProgressMode{"weird", 40.0}}},
         {false, 40, 0, false}},
        {"absent maximum means 100",
         {{"progress_mode", ProgressMode{"determinate", std::nullopt}}},
         {false, 100, 0, false}},
        {"zero maximum means 100",
         {{"progress_mode", ProgressMode{"determinate", 0.0}}},
         {false, 100, 0, false}},
        {"back to indeterminate animates",
         {{"progress_mode", determinate},
          {"progress_value", 30.0},
          {"progress_mode", ProgressMode{"indeterminate", std::nullopt}}},
         {true, 100, 30, true}},
        {"unknown kind is dropped, later messages still apply",
         {{"bogus", std::string("x")}, {"stage", std::string("Скачивание")}},
         {true, 100, 0, true},
         "Скачивание"},
        {"labels keep the last text of a pass",
         {{"progress_text", std::string("10%")},
          {"stage", std::string("A")},
          {"progress_text", std::string("20%")},
          {"stage", std::string("B")}},
         {true, 100, 0, true},
         "B",
         "20%"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a new window the "unknown kind" case would find the value 30 left by the case
        // before it, where it expects 0.
        SetUp();
        apply(c.messages);
        EXPECT_EQ(view->progress_bar->indeterminate(), c.bar.indeterminate);
        EXPECT_EQ(view->progress_bar->maximum(), c.bar.maximum);
        EXPECT_EQ(view->progress_bar->value(), c.bar.value);
        EXPECT_EQ(view->progress_bar->animating(), c.bar.animating);
        EXPECT_EQ(window->stage_var.get(), c.stage);
        EXPECT_EQ(window->progress_text_var.get(), c.progress_text);
    }
}

TEST_F(UpdaterWindowTest, TextMessagesReachTheirLabelsAndTheLogKeepsEveryLine) {
    apply({{"stage", std::string("Проверка обновлений")},
           {"detail", std::string("Проверяю файл обновления на сервере...")},
           {"version_info", std::string("mg 0.2.0 | client: 1 | server: 2 | update available")},
           {"log", std::string("[10:00:00] first")},
           {"log", std::string("[10:00:01] second\nwith a break")}});
    EXPECT_EQ(view->root->findChild<QLabel*>("stage_line")->text(), "Проверка обновлений");
    EXPECT_EQ(view->root->findChild<QLabel*>("detail_line")->text(),
              "Проверяю файл обновления на сервере...");
    EXPECT_EQ(view->root->findChild<QLabel*>("version_line")->text(),
              "mg 0.2.0 | client: 1 | server: 2 | update available");
    // Two log messages give three lines, because the second holds a break. The break gets no stamp
    // of its own.
    EXPECT_EQ(log_lines(), QStringList({"[10:00:00] first", "[10:00:01] second", "with a break"}));
}

TEST_F(UpdaterWindowTest, WorkerLogLinesAreStampedWhenLogged) {
    window->_log("Распаковка завершена.");
    // Taken straight from the queue, before any pass, so a stamp found here was put on when the
    // line was logged and not when it was shown.
    const auto message = window->queue.try_take();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, "log");
    // Hours run from 00 to 23 and minutes and seconds from 00 to 59, so "24:00:00" would not
    // match.
    const QRegularExpression stamped(
        "^\\[([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d\\] Распаковка завершена\\.$");
    EXPECT_TRUE(
        stamped.match(QString::fromStdString(std::get<std::string>(message->payload))).hasMatch());
}

TEST_F(UpdaterWindowTest, SecondIndeterminateDoesNotRestartTheAnimation) {
    const long long before = view->progress_bar->steps();
    // At one step every 10 ms there is time for several. The check below asks for just one, so a
    // slow machine still passes.
    process_for(60);
    apply({{"progress_mode", ProgressMode{"indeterminate", std::nullopt}}});
    EXPECT_TRUE(view->progress_bar->animating());
    EXPECT_EQ(view->progress_bar->animation_interval(), 10);
    EXPECT_GT(view->progress_bar->steps(), before);
}

TEST_F(UpdaterWindowTest, LogViewFollowsTheNewestLineAndStaysReadOnly) {
    // Shown first, so that the view has a real height for the text to outgrow.
    view->root->show();
    for (int i = 0; i < 200; ++i) {
        // Goes past the queue and appends directly, which makes each line scroll the view by
        // itself.
        window->_append_log(
            QString("[12:00:00] line %1 with some words to wrap around").arg(i).toStdString());
    }
    QScrollBar* bar = view->log_view->verticalScrollBar();
    // Makes sure there is something to scroll. Otherwise the next check would compare 0 with 0 and
    // prove nothing.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(view->log_view->isReadOnly());
    // Lines wrapped on screen still count once, since the plain text has a break only where one
    // was appended.
    EXPECT_EQ(log_lines().size(), 200);
}

TEST_F(UpdaterWindowTest, ErrorEndShowsTheMessageAndStays) {
    for (const QString& message :
         {QString("Не удалось проверить обновления: timeout"), QString()}) {
        SCOPED_TRACE(message.toStdString());
        // Also empties `errors`, so each round expects exactly its own box.
        SetUp();
        apply({{"progress_mode", ProgressMode{"determinate", 100.0}},
               {"progress_value", 55.0},
               {"progress_text", std::string("55%")},
               {"error", message.toStdString()}});
        EXPECT_EQ(window->stage_var.get(), "Ошибка обновления");
        EXPECT_EQ(window->detail_var.get(), message.toStdString());
        EXPECT_FALSE(view->progress_bar->indeterminate());
        EXPECT_FALSE(view->progress_bar->animating());
        EXPECT_EQ(view->progress_bar->value(), 0.0);
        EXPECT_EQ(view->progress_bar->maximum(), 100.0);
        EXPECT_EQ(window->progress_text_var.get(), "");
        ASSERT_FALSE(log_lines().isEmpty());
        const QRegularExpression stamped("^\\[\\d\\d:\\d\\d:\\d\\d\\] Ошибка: (.*)$");
        const auto match = stamped.match(log_lines().back());
        ASSERT_TRUE(match.hasMatch()) << log_lines().back().toStdString();
        // For the empty message the group captures an empty string: the log line is still written
        // and ends after "Ошибка: ".
        EXPECT_EQ(match.captured(1), message);
        EXPECT_EQ(errors, QStringList({"Mossgate|" + message}));
        // Time for the polls to go on after the error; none of them may close the window.
        process_for(150);
        EXPECT_TRUE(view->root);
    }
}

TEST_F(UpdaterWindowTest, CloseWhileRunningAsksAndNoKeepsEverything) {
    view->root->show();
    answer_yes = false;
    // Goes through Qt's own close event, as the title bar's button would, and not through a direct
    // call to _on_close().
    view->root->close();
    EXPECT_EQ(questions, QStringList({"Mossgate|Обновление ещё выполняется. Закрыть окно?"}));
    // A destroy that was only put off would happen in this time, and `root` would then be null.
    process_for(30);
    // ASSERT and not EXPECT, because the next lines use the pointer.
    ASSERT_TRUE(view->root);
    EXPECT_TRUE(view->root->isVisible());
    EXPECT_TRUE(view->progress_bar->animating());
}

TEST_F(UpdaterWindowTest, CloseAfterTheWorkerEndedDoesNotAsk) {
    window->worker_done = true;
    view->root->show();
    view->root->close();
    EXPECT_TRUE(questions.isEmpty());
    // `root` turns null when the window is gone. The test waits for that instead of expecting it
    // right after close().
    EXPECT_TRUE(process_until([&] { return !view->root; }));
}

TEST_F(UpdaterWindowTest, SuccessClosesTheWindowAQuarterSecondLater) {
    view->root->show();
    apply({{"success", {}}});
    ASSERT_TRUE(view->root) << "closes later, not at once";
    // Well within the 250 ms, so the window must still be there. The wait below is far longer than
    // needed, to give a slow machine time.
    process_for(100);
    EXPECT_TRUE(view->root);
    EXPECT_TRUE(process_until([&] { return !view->root; }, 2000));
    EXPECT_TRUE(questions.isEmpty());
}

// Lays the window out at once, as the event loop would before painting.
void settle() {
    // A null receiver delivers the pending layout requests of every widget. The 20 ms after it are
    // for the events that the new layout causes in turn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    process_for(20);
}

TEST_F(UpdaterWindowTest, DetailLineIsAsTallAsItsWrappedTextAtEveryWidth) {
    view->root->show();
    QLabel* detail = view->root->findChild<QLabel*>("detail_line");
    const QLabel* stage = view->root->findChild<QLabel*>("stage_line");
    for (const int lines : {1, 2, 3}) {
        // Measured with the label's own font, so the text fills the wanted number of lines
        // whatever font the machine supplies.
        const QString text = text_of_lines(detail->font(), lines);
        // 560 is the narrowest the window can get. The widest leaves far more room than the wrap
        // width, so the label must stop growing there.
        for (const int width : {560, 620, 700, 780, 1200}) {
            SCOPED_TRACE(QString("%1 lines, window %2 wide").arg(lines).arg(width).toStdString());
            apply({{"detail", text.toStdString()}});
            view->root->resize(width, 420);
            settle();
            const QRect area = detail->contentsRect();
            EXPECT_LE(area.width(), UpdaterWindow::DETAIL_WRAP_WIDTH);
            EXPECT_EQ(detail->x(), stage->x()) << "at the left edge of its cell";
            // Worked out from the width the label really has. In a narrow window the same text may
            // need more lines than `lines`, and the label must have grown by just that much.
            EXPECT_EQ(area.height(), wrapped_height(detail->font(), text, area.width()));
        }
    }
}

TEST_F(UpdaterWindowTest, FirstDetailTakesOneLineAndTheNextOneLineDetailMovesNothing) {
    view->root->show();
    settle();
    QLabel* detail = view->root->findChild<QLabel*>("detail_line");
    // At a width of 10000 the text can't wrap, so this is the height of a single line.
    EXPECT_EQ(detail->contentsRect().height(),
              wrapped_height(detail->font(), "Запуск обновлятора Mossgate", 10000));
    // Measured from the window's corner, so a shift of any container around the bar would show as
    // well.
    const QPoint bar = view->progress_bar->mapTo(view->root, QPoint());
    apply({{"detail", std::string("Проверяю файл обновления на сервере...")}});
    settle();
    EXPECT_EQ(view->progress_bar->mapTo(view->root, QPoint()), bar);
}

TEST_F(UpdaterWindowTest, LogTextStandsTenPixelsInsideTheView) {
    view->root->show();
    window->_append_log("[12:00:00] Проверка обновлений");
    settle();
    QPlainTextEdit* log = view->log_view;
    // A new cursor stands at the start of the document, so this is where the first character is
    // drawn.
    const QRect first = log->cursorRect(QTextCursor(log->document()));
    // cursorRect() counts from the viewport. mapTo() adds the viewport's own offset, so the result
    // is the full distance from the view's outer edge.
    EXPECT_EQ(log->viewport()->mapTo(log, first.topLeft()), QPoint(10, 10));
    // QRect::right() is the last pixel inside: a viewport at x = 6 and 100 wide gives 105, and the
    // + 1 makes it the edge at 106. The document's margin lies inside the viewport and comes off
    // again.
    const int text_right = log->viewport()->geometry().right() + 1 -
                           static_cast<int>(log->document()->documentMargin());
    EXPECT_EQ(log->width() - text_right, 10);
}

TEST_F(UpdaterWindowTest, NewestLogLineStaysInViewWhenTheDetailLineGrows) {
    view->root->show();
    settle();
    for (int i = 0; i < 20; ++i)
        window->_append_log(QString("[12:00:00] line %1").arg(i).toStdString());
    // The long detail must arrive at a view that is already laid out and scrolled to its end. Only
    // then does the change of height put the last line at risk.
    settle();
    // One pass sets a taller detail and appends the error's line; the view shrinks after that.
    const QString error = text_of_lines(view->root->findChild<QLabel*>("detail_line")->font(), 3);
    apply({{"error", error.toStdString()}});
    settle();
    QPlainTextEdit* log = view->log_view;
    QTextCursor end(log->document());
    end.movePosition(QTextCursor::End);
    // In viewport coordinates, so a top of at least 0 and a bottom below the viewport's height
    // mean that the last line is fully in view.
    const QRect caret = log->cursorRect(end);
    EXPECT_GE(caret.top(), 0);
    EXPECT_LT(caret.bottom(), log->viewport()->height());
}

TEST_F(UpdaterWindowTest, BoxesShowTheirTextAsPlainTextWithRussianButtons) {
    struct Seen {
        QString title, text;
        Qt::TextFormat format;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QStringList labels;
        QMessageBox::StandardButton default_button;
    };
    std::vector<Seen> seen;
    use_real_boxes();
    // Presses each box's default button: No for the question, which keeps the window for the
    // second half of the test, and OK for the error.
    BoxPlayer player([&](QMessageBox* box) {
        QStringList labels;
        for (QAbstractButton* button : box->buttons()) labels << button->text();
        // Button order differs between platforms and styles, so the labels are compared in sorted
        // order.
        labels.sort();
        // The label inside the box is what draws the text, so its format counts. The box's own
        // setting serves only if no label has that name.
        const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        seen.push_back({box->windowTitle(), box->text(),
                        label ? label->textFormat() : box->textFormat(), box->icon(),
                        box->standardButtons(), labels, box->standardButton(box->defaultButton())});
        if (QAbstractButton* button = box->defaultButton()) {
            button->click();
        } else {
            // A box without a default button is turned away, so the test goes on and fails on its
            // checks instead of waiting for ever.
            box->reject();
        }
    });
    view->root->show();
    // Returns only after the player has answered, so the question is in `seen` before the error is
    // applied.
    view->root->close();
    // An error text may carry markup from a server's answer. It must appear letter by letter in
    // the box, the detail line and the log, with no link and no bold type.
    const QString html = R"(HTTP 503 <a href="https://example.invalid/">обновление</a><b>!</b>)";
    apply({{"error", html.toStdString()}});

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].title, "Mossgate");
    EXPECT_EQ(seen[0].text, "Обновление ещё выполняется. Закрыть окно?");
    EXPECT_EQ(seen[0].format, Qt::PlainText);
    EXPECT_EQ(seen[0].icon, QMessageBox::Question);
    EXPECT_EQ(seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(seen[0].labels, QStringList({"&Да", "&Нет"}));
    EXPECT_EQ(seen[0].default_button, QMessageBox::No);
    EXPECT_EQ(seen[1].title, "Mossgate");
    EXPECT_EQ(seen[1].text, html);
    EXPECT_EQ(seen[1].format, Qt::PlainText);
    EXPECT_EQ(seen[1].icon, QMessageBox::Critical);
    EXPECT_EQ(seen[1].buttons, QMessageBox::Ok);
    // Qt's Russian catalogue keeps "OK" as it is.
    EXPECT_EQ(seen[1].labels, QStringList({"OK"}));
    EXPECT_EQ(seen[1].default_button, QMessageBox::Ok);
    ASSERT_TRUE(view->root) << "No keeps the window";
    // Checks every label and not just the detail line, so a label added later without the plain
    // format fails here too.
    for (const QLabel* label : view->root->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
    EXPECT_EQ(view->root->findChild<QLabel*>("detail_line")->text(), html);
    EXPECT_TRUE(log_lines().back().endsWith("Ошибка: " + html));
}

TEST_F(UpdaterWindowTest, QuestionAskedJustAfterSuccessGoesWithTheWindow) {
    // "success" is applied a moment before the worker marks itself done, so a close request
    // in between still asks; the window's end a quarter second later must close the question.
    use_real_boxes();
    QStringList asked;
    // Notes each question but presses nothing, so only the window itself can end it.
    BoxPlayer player([&](QMessageBox* box) { asked << box->text(); });
    view->root->show();
    apply({{"success", {}}});
    // Does not return while the question is open. The timer booked by "success" fires inside the
    // box's own event loop, ends the question and takes the window with it.
    view->root->close();
    EXPECT_TRUE(process_until([&] { return !view->root; }));
    EXPECT_EQ(asked, QStringList({"Обновление ещё выполняется. Закрыть окно?"}));
    EXPECT_TRUE(open_boxes().isEmpty());
}

// Drives run() with a worker the test controls.
class RunTest : public UpdaterWindowTest {
  protected:
    void release_worker() {
        {
            // Set under the lock, so a worker that has just found `released` false is already
            // waiting when the notification comes and can't miss it.
            std::lock_guard lock(mutex);
            released = true;
        }
        cv.notify_all();
    }
    void hold_worker() {
        std::unique_lock lock(mutex);
        // The condition is checked before the wait and after every wake-up, so a release that came
        // first lets the worker straight through and a false wake-up does not.
        cv.wait(lock, [this] { return released; });
    }

    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    // A member, because a timer nested inside the box player's callback writes it after that
    // callback has returned.
    QString on_screen_after_ok;
};

TEST_F(RunTest, SuccessfulRunClosesByItselfAndReturnsZero) {
    window->update_flow_override = [this] {
        // Runs on the worker's thread, so it touches no widget; both calls only put messages in
        // the queue.
        window->_post("stage", std::string("Запуск Mossgate"));
        window->_log("Запуск основного лаунчера.");
    };
    EXPECT_EQ(window->run(), 0);
    EXPECT_FALSE(view->root);
    EXPECT_TRUE(window->worker_done);
    EXPECT_TRUE(questions.isEmpty());
}

TEST_F(RunTest, FailedRunShowsTheErrorThenClosesWithoutAQuestion) {
    window->update_flow_override = [] { throw BootstrapError("Опасный путь в архиве: ../x"); };
    window->show_error = [this](const std::string&, const std::string& text) {
        errors.push_back(QString::fromStdString(text));
        // The user dismisses the box, then closes the window.
        QTimer::singleShot(50, view->root, [this] { view->root->close(); });
    };
    EXPECT_EQ(window->run(), 0);
    EXPECT_EQ(errors, QStringList({"Опасный путь в архиве: ../x"}));
    EXPECT_TRUE(questions.isEmpty());
}

TEST_F(RunTest, ClosingMidRunWithYesEndsTheLoopAtOnce) {
    // Keeps the worker inside its flow, so `worker_done` is still false when the close request
    // comes.
    window->update_flow_override = [this] { hold_worker(); };
    answer_yes = true;
    // Booked before run() and fired inside its event loop, 100 ms later.
    QTimer::singleShot(100, view->root, [this] { view->root->close(); });
    EXPECT_EQ(window->run(), 0);
    EXPECT_FALSE(view->root);
    EXPECT_EQ(questions.size(), 1);
    // Still false, which shows that run() returned without waiting for the worker.
    EXPECT_FALSE(window->worker_done);
    // The worker was abandoned, not stopped; let it finish before the window goes away.
    release_worker();
    while (!window->worker_done) std::this_thread::yield();
}

TEST_F(RunTest, RunEndingBehindTheCloseQuestionClosesItAndEndsAsUsual) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the run fails" : "the run succeeds");
        SetUp();
        // The round before left this true, and the next worker would then run through
        // hold_worker() before any question was on screen.
        released = false;
        use_real_boxes();
        window->update_flow_override = [this, fails] {
            hold_worker();
            if (fails) throw BootstrapError("Не удалось скачать обновление.");
        };
        QStringList on_screen;  // the boxes open each time a new one appeared
        BoxPlayer player([&](QMessageBox* box) {
            // Lists every open box and not only the new one. If the question were still up when
            // the error came, the entry would read as both texts joined by " + " and the
            // comparison below would fail.
            on_screen << open_box_texts().join(" + ");
            // The question starts with this word and the error text does not, so this tells the
            // two boxes apart.
            if (box->text().startsWith("Обновление")) {
                // Left open while the run ends.
                release_worker();
                return;
            }
            box->button(QMessageBox::Ok)->click();
            // After OK, the user closes the window.
            QTimer::singleShot(30, view->root, [this] {
                // Taken 30 ms after OK, so a question that came back or was hidden behind the
                // error box would show up here.
                on_screen_after_ok = open_box_texts().join(" + ");
                view->root->close();
            });
        });
        // Never hang on a box nobody answers: the test fails on what it saw instead.
        QTimer::singleShot(10000, view->root, [this] {
            // The worker goes first, so it can finish, then the boxes, so their event loops
            // return, and last the window, so run() ends.
            release_worker();
            for (QMessageBox* box : open_boxes()) box->reject();
            view->root->close();
        });
        // The worker is still held at this point, so this close request must ask.
        QTimer::singleShot(100, view->root, [this] { view->root->close(); });
        on_screen_after_ok.clear();

        EXPECT_EQ(window->run(), 0);
        EXPECT_FALSE(view->root);
        EXPECT_TRUE(window->worker_done);
        // Only the failing run has a second box. After a success the question is closed and the
        // window follows it without another word.
        if (fails) {
            EXPECT_EQ(on_screen, QStringList({"Обновление ещё выполняется. Закрыть окно?",
                                              "Не удалось скачать обновление."}));
            EXPECT_EQ(on_screen_after_ok, "");
        } else {
            EXPECT_EQ(on_screen, QStringList({"Обновление ещё выполняется. Закрыть окно?"}));
        }
        EXPECT_TRUE(open_boxes().isEmpty());
    }
}

}  // namespace
}  // namespace mossgate
