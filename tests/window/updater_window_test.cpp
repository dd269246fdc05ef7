/*
 * Drives the Qt updater window from a test: messages are posted to its queue, drained in one pass
 * as the timer would do it, and the labels, bar and log are compared with what they should leave
 * behind. The fixture replaces the question and error callbacks, so boxes end up as entries in two
 * lists instead of blocking the test. A second fixture goes through run() with a worker body
 * supplied by the test and covers a success, a thrown error and a close by the user while the
 * worker is blocked. Outside run() the event loop turns only when a test turns it, so state that
 * depends on a timer needs process_for or process_until first.
 */
#include "bootstrap/window/updater_window.hpp"

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <condition_variable>
#include <mutex>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/window/progress_bar.hpp"
#include "window/window_fixture.hpp"

namespace mossgate {
namespace {

using test::process_for;
using test::process_until;

// The callbacks installed in SetUp capture the fixture itself, so a test may change answer_yes
// after SetUp and the next question uses the new value.
class UpdaterWindowTest : public ::testing::Test {
  protected:
    // Also called by hand inside loops to start each case from a new window. That is why it clears
    // both lists; answer_yes keeps whatever the test set.
    void SetUp() override {
        // A QWidget can't be created before the QApplication exists. Repeated calls return the
        // same one.
        test::qt_app();
        questions.clear();
        errors.clear();
        // On a repeated call the new window is built before the assignment destroys the old one,
        // so two exist for a moment.
        window = std::make_unique<UpdaterWindow>("https://example.invalid/mossgate/mg-app.zip");
        window->ask_yes_no = [this](const QString& title, const QString& text) {
            questions.push_back(title + "|" + text);
            return answer_yes;
        };
        window->show_error = [this](const QString& title, const QString& text) {
            errors.push_back(title + "|" + text);
        };
    }

    // Text that ends in a line break splits into one empty last element, which is dropped:
    // "a\nb\n" gives a and b. An empty log splits into a single empty string and so gives an empty
    // list.
    QStringList log_lines() const {
        QStringList lines = window->log_text->toPlainText().split('\n');
        if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
        return lines;
    }

    // Posts the messages and applies them in one pass, as the timer would.
    void apply(const std::vector<ProgressMessage>& messages) {
        for (const auto& m : messages) window->_post(m.kind, m.payload);
        // One pass has to take the whole batch, since the checks that follow expect the effect of
        // the last message at once.
        window->_poll_queue();
    }

    std::unique_ptr<UpdaterWindow> window;
    bool answer_yes = false;
    // Entries have the form title|text, so comparing the list checks both texts and also how many
    // boxes were opened.
    QStringList questions;
    QStringList errors;
};

// Texts are checked both in the variables and in the labels, since a variable could change without
// its label following.
TEST_F(UpdaterWindowTest, OpensWithItsFirstTextsSizesAndAMovingBar) {
    QWidget* root = window->root;
    EXPECT_EQ(root->windowTitle(), "Mossgate");
    EXPECT_EQ(root->size(), QSize(620, 420));
    EXPECT_EQ(root->minimumSize(), QSize(560, 380));
    EXPECT_EQ(window->stage_var.get(), "Подготовка...");
    EXPECT_EQ(window->detail_var.get(), "Запуск обновлятора Mossgate");
    EXPECT_EQ(window->progress_text_var.get(), "");
    EXPECT_EQ(window->version_info_var.get(), "mg 0.2.0 | сервер: ...");
    EXPECT_EQ(root->findChild<QLabel*>("stage_line")->text(), "Подготовка...");
    EXPECT_EQ(root->findChild<QLabel*>("version_line")->text(), "mg 0.2.0 | сервер: ...");
    EXPECT_TRUE(window->progress->indeterminate());
    EXPECT_TRUE(window->progress->animating());
    EXPECT_EQ(window->progress->animation_interval(), 10);
    EXPECT_EQ(window->progress->maximum(), 100.0);
    EXPECT_TRUE(window->log_text->isReadOnly());
    EXPECT_TRUE(window->log_text->toPlainText().isEmpty());

    // The fixed labels are searched among all labels by text, so their order and object names
    // don't matter here.
    QStringList fixed;
    for (QLabel* label : root->findChildren<QLabel*>()) fixed << label->text();
    EXPECT_TRUE(fixed.contains("Mossgate"));
    EXPECT_TRUE(fixed.contains("Проверка обновлений и запуск лаунчера"));
    EXPECT_TRUE(fixed.contains("Ход обновления"));
}

TEST_F(UpdaterWindowTest, CannotBeMadeSmallerThanItsMinimum) {
    window->root->show();
    // Qt bounds resize() by the minimum size, so 300 x 200 must come out as 560 x 380.
    window->root->resize(300, 200);
    EXPECT_EQ(window->root->size(), QSize(560, 380));
}

// The bar state expected after a case. The value is checked in indeterminate mode too, because
// switching back keeps the last one: 30 stays 30.
struct BarState {
    bool indeterminate;
    double maximum;
    double value;
    bool animating;
};

// The last two fields default to the opening texts, so a case that leaves them out also checks
// that its messages didn't touch those labels.
struct MessageCase {
    const char* name;
    std::vector<ProgressMessage> messages;
    BarState bar;
    QString stage = "Подготовка...";
    QString progress_text = "";
};

// Going to determinate sets the value to 0 and takes the given maximum, with 100 used when it is
// absent or 0. For example, the mode "weird" with 40 gives a still bar with maximum 40 and value
// 0.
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
        // Without a new window for each case, a maximum of 40 or a stopped animation would carry
        // over into the next one.
        SetUp();
        apply(c.messages);
        EXPECT_EQ(window->progress->indeterminate(), c.bar.indeterminate);
        EXPECT_EQ(window->progress->maximum(), c.bar.maximum);
        EXPECT_EQ(window->progress->value(), c.bar.value);
        EXPECT_EQ(window->progress->animating(), c.bar.animating);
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
    EXPECT_EQ(window->root->findChild<QLabel*>("stage_line")->text(), "Проверка обновлений");
    EXPECT_EQ(window->root->findChild<QLabel*>("detail_line")->text(),
              "Проверяю файл обновления на сервере...");
    EXPECT_EQ(window->root->findChild<QLabel*>("version_line")->text(),
              "mg 0.2.0 | client: 1 | server: 2 | update available");
    // A line break inside a message stays a line break in the log, so two messages make three
    // lines.
    EXPECT_EQ(log_lines(), QStringList({"[10:00:00] first", "[10:00:01] second", "with a break"}));
}

TEST_F(UpdaterWindowTest, WorkerLogLinesAreStampedWhenLogged) {
    window->_log("Распаковка завершена.");
    // Taken straight from the queue before the event loop gets a turn, so the stamp must have been
    // added by _log and not when the line is shown.
    const auto message = window->queue.try_take();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, "log");
    // The hour part accepts 00 to 23, so 23:59:59 matches and 24:00:00 does not.
    const QRegularExpression stamped(
        "^\\[([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d\\] Распаковка завершена\\.$");
    EXPECT_TRUE(
        stamped.match(QString::fromStdString(std::get<std::string>(message->payload))).hasMatch());
}

TEST_F(UpdaterWindowTest, SecondIndeterminateDoesNotRestartTheAnimation) {
    const long long before = window->progress->steps();
    // At an interval of 10 ms this leaves room for several steps, and the check below asks only
    // for more than before, since timers are not exact.
    process_for(60);
    apply({{"progress_mode", ProgressMode{"indeterminate", std::nullopt}}});
    EXPECT_TRUE(window->progress->animating());
    EXPECT_EQ(window->progress->animation_interval(), 10);
    EXPECT_GT(window->progress->steps(), before);
}

TEST_F(UpdaterWindowTest, LogViewFollowsTheNewestLineAndStaysReadOnly) {
    window->root->show();
    // 200 lines are far more than a window 420 pixels high can show, so the view must scroll.
    for (int i = 0; i < 200; ++i) {
        window->_append_log(QString("[12:00:00] line %1 with some words to wrap around").arg(i));
    }
    QScrollBar* bar = window->log_text->verticalScrollBar();
    // Without a scroll range the next check would compare 0 with 0 and prove nothing.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(window->log_text->isReadOnly());
    EXPECT_EQ(log_lines().size(), 200);
}

// The empty message is a case of its own: the box still opens, as "Mossgate|", and the log still
// gets its line with nothing after the prefix.
TEST_F(UpdaterWindowTest, ErrorEndShowsTheMessageAndStays) {
    for (const QString& message :
         {QString("Не удалось проверить обновления: timeout"), QString()}) {
        SCOPED_TRACE(message.toStdString());
        SetUp();
        // The bar and its text are filled first, so that the reset to 0 and to no text is a
        // visible change.
        apply({{"progress_mode", ProgressMode{"determinate", 100.0}},
               {"progress_value", 55.0},
               {"progress_text", std::string("55%")},
               {"error", message.toStdString()}});
        EXPECT_EQ(window->stage_var.get(), "Ошибка обновления");
        EXPECT_EQ(window->detail_var.get(), message);
        EXPECT_FALSE(window->progress->indeterminate());
        EXPECT_FALSE(window->progress->animating());
        EXPECT_EQ(window->progress->value(), 0.0);
        EXPECT_EQ(window->progress->maximum(), 100.0);
        EXPECT_EQ(window->progress_text_var.get(), "");
        ASSERT_FALSE(log_lines().isEmpty());
        const QRegularExpression stamped("^\\[\\d\\d:\\d\\d:\\d\\d\\] Ошибка: (.*)$");
        const auto match = stamped.match(log_lines().back());
        ASSERT_TRUE(match.hasMatch()) << log_lines().back().toStdString();
        EXPECT_EQ(match.captured(1), message);
        EXPECT_EQ(errors, QStringList({"Mossgate|" + message}));
        process_for(150);
        EXPECT_TRUE(window->root);
    }
}

TEST_F(UpdaterWindowTest, CloseWhileRunningAsksAndNoKeepsEverything) {
    window->root->show();
    answer_yes = false;
    window->root->close();
    // Comparing the whole list also shows that the question was asked just once.
    EXPECT_EQ(questions, QStringList({"Mossgate|Обновление ещё выполняется. Закрыть окно?"}));
    process_for(30);
    ASSERT_TRUE(window->root);
    EXPECT_TRUE(window->root->isVisible());
    EXPECT_TRUE(window->progress->animating());
}

TEST_F(UpdaterWindowTest, CloseAfterTheWorkerEndedDoesNotAsk) {
    // This flag decides whether closing asks; no worker has to run for the check.
    window->worker_done = true;
    window->root->show();
    window->root->close();
    EXPECT_TRUE(questions.isEmpty());
    // The window may go away in a later turn of the event loop, so its end is waited for.
    EXPECT_TRUE(process_until([&] { return !window->root; }));
}

TEST_F(UpdaterWindowTest, SuccessClosesTheWindowAQuarterSecondLater) {
    window->root->show();
    apply({{"success", {}}});
    ASSERT_TRUE(window->root) << "closes later, not at once";
    // 100 ms is well below the quarter second and the 2000 ms limit below is well above it, so the
    // test doesn't hang on exact timing.
    process_for(100);
    EXPECT_TRUE(window->root);
    EXPECT_TRUE(process_until([&] { return !window->root; }, 2000));
    EXPECT_TRUE(questions.isEmpty());
}

// Drives run() with a worker the test controls.
class RunTest : public UpdaterWindowTest {
  protected:
    // The flag is set under the mutex, so a worker between its check and its wait can't miss the
    // wake-up. Releasing before the worker arrives works too, as the flag stays set.
    void release_worker() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        cv.notify_all();
    }
    void hold_worker() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return released; });
    }

    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
};

TEST_F(RunTest, SuccessfulRunClosesByItselfAndReturnsZero) {
    // Runs on the worker thread, so it goes through the queue and leaves the widgets alone.
    window->update_flow_override = [this] {
        window->_post("stage", std::string("Запуск Mossgate"));
        window->_log("Запуск основного лаунчера.");
    };
    EXPECT_EQ(window->run(), 0);
    EXPECT_FALSE(window->root);
    EXPECT_TRUE(window->worker_done);
    EXPECT_TRUE(questions.isEmpty());
}

TEST_F(RunTest, FailedRunShowsTheErrorThenClosesWithoutAQuestion) {
    window->update_flow_override = [] { throw BootstrapError("Опасный путь в архиве: ../x"); };
    // Replaces the fixture's callback, so the entries here hold the text without the title.
    window->show_error = [this](const QString&, const QString& text) {
        errors.push_back(text);
        // The user dismisses the box, then closes the window.
        QTimer::singleShot(50, window->root, [this] { window->root->close(); });
    };
    EXPECT_EQ(window->run(), 0);
    EXPECT_EQ(errors, QStringList({"Опасный путь в архиве: ../x"}));
    EXPECT_TRUE(questions.isEmpty());
}

TEST_F(RunTest, ClosingMidRunWithYesEndsTheLoopAtOnce) {
    window->update_flow_override = [this] { hold_worker(); };
    answer_yes = true;
    // The delay lets run() enter its loop first, so that the close arrives while the worker is
    // blocked in hold_worker.
    QTimer::singleShot(100, window->root, [this] { window->root->close(); });
    EXPECT_EQ(window->run(), 0);
    EXPECT_FALSE(window->root);
    EXPECT_EQ(questions.size(), 1);
    EXPECT_FALSE(window->worker_done);
    // The worker was abandoned, not stopped; let it finish before the window goes away.
    release_worker();
    while (!window->worker_done) std::this_thread::yield();
}

}  // namespace
}  // namespace mossgate
