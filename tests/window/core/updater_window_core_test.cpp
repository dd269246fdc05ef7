// The window's core against a view that records what it is told and runs its timers on a
// clock the test moves. Runs on Linux and under Wine.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/window/updater_window.hpp"

namespace mossgate {
namespace {

struct FakeBar final : ProgressBarElement {
    // Each setter keeps the last value it was given. The -1 starts can't be mistaken for a result,
    // since the tests expect values such as 0, 30, 40 or 100.
    bool indeterminate = false;
    double maximum = -1;
    double value = -1;
    bool animating = false;
    int starts = 0;  // starts of an animation that was standing still
    void set_indeterminate(bool on) override { indeterminate = on; }
    void set_maximum(double m) override { maximum = m; }
    void set_value(double v) override { value = v; }
    void start_animation() override {
        // Counts only the change from still to moving. A second start while the bar already moves
        // leaves `starts` as it was, which is how the tests tell a needless restart from none.
        if (!animating) ++starts;
        animating = true;
    }
    void stop_animation() override {
        animating = false;
        // Stopping also drops the value, so set_value(30) followed by a stop reads 0. A test that
        // still finds 30 therefore shows that no stop came after the value was set.
        value = 0;
    }
};

struct FakeLog final : LogElement {
    std::string text;
    bool read_only = false;
    bool writable_when_inserted = true;
    int scrolls = 0;
    void set_read_only(bool on) override { read_only = on; }
    void insert_at_end(const std::string& t) override {
        // Once one insert meets a read-only log, the flag stays false for good, whatever later
        // inserts do. It starts true, so it means something only beside a check that text did
        // arrive.
        writable_when_inserted = writable_when_inserted && !read_only;
        text += t;
    }
    void scroll_to_end() override { ++scrolls; }
};

// Timers fire in order of their due time when the test advances the clock.
class FakeView final : public WindowView {
  public:
    void build(UpdaterWindow& window) override {
        built = true;
        for (auto* text : {&window.stage_var, &window.detail_var, &window.progress_text_var,
                           &window.version_info_var}) {
            text->bind([this, text](const std::string& value) { labels[text] = value; });
        }
        bar.set_indeterminate(true);
        bar.set_maximum(100);
        bar.set_value(0);
        bar.start_animation();
        window.progress = &bar;
        window.log_text = &log;
        log.set_read_only(true);
    }
    void schedule(int delay_ms, std::function<void()> action) override {
        if (alive) timers.emplace(now + delay_ms, std::move(action));
    }
    bool exists() const override { return alive; }
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        questions.push_back(title + "|" + text);
        question_open = true;
        if (during_question) during_question();
        const bool yes = question_open && answer_yes;
        question_open = false;
        return yes;
    }
    void show_error(const std::string& title, const std::string& text) override {
        errors.push_back(title + "|" + text);
        if (during_error) during_error();
    }
    void end_question() override {
        if (question_open) ++questions_ended;
        question_open = false;
    }
    void show_end(bool failed) override { ends.push_back(failed ? "failed" : "succeeded"); }
    void destroy() override {
        alive = false;
        timers.clear();
    }
    void run_event_loop() override {
        while (alive && !timers.empty()) advance(static_cast<int>(timers.begin()->first - now));
    }

    // Fires every timer due within `ms`, including those they schedule.
    void advance(int ms) {
        // Fixed before the loop, since `now` moves with each timer fired. With polls 80 ms apart,
        // advance(250) from 0 fires those at 80, 160 and 240, then leaves the clock at 250.
        const long long until = now + ms;
        while (!timers.empty() && timers.begin()->first <= until && alive) {
            auto first = timers.begin();
            // The clock stands at the timer's due time while its action runs, so a delay asked for
            // inside the action counts from there: a poll fired at 80 books the next for 160.
            now = first->first;
            auto action = std::move(first->second);
            // Moved out and erased before it is called, because the action may add timers, clear
            // them all through destroy() or advance the clock itself. An iterator held across the
            // call could be dead.
            timers.erase(first);
            action();
        }
        // The clock reaches the end even when nothing fired, so advance(79) and then advance(1)
        // add up to 80.
        now = until;
    }
    std::size_t pending() const { return timers.size(); }

    bool built = false;
    bool alive = true;
    long long now = 0;
    std::multimap<long long, std::function<void()>> timers;
    std::map<const ChangeableText*, std::string> labels;
    FakeBar bar;
    FakeLog log;
    bool answer_yes = false;
    bool question_open = false;
    int questions_ended = 0;
    std::function<void()> during_question;
    std::function<void()> during_error;
    std::vector<std::string> questions;
    std::vector<std::string> errors;
    std::vector<std::string> ends;
};

class WindowCoreTest : public ::testing::Test {
  protected:
    // Declared before `window`, which is built on a reference to it. Members are destroyed in
    // reverse order, so the view also goes last.
    FakeView view;
    UpdaterWindow window{"https://example.invalid/mossgate/mg-app.zip", view};

    void post(const std::vector<ProgressMessage>& messages) {
        for (const auto& m : messages) window._post(m.kind, m.payload);
    }
    // operator[] gives an empty string for a text that was never bound, so a check against ""
    // alone does not prove that a label exists.
    std::string label(const ChangeableText& text) { return view.labels[&text]; }
};

TEST_F(WindowCoreTest, BuiltWithFirstTextsAndTheFirstPollEightyMillisecondsAhead) {
    EXPECT_TRUE(view.built);
    EXPECT_EQ(label(window.stage_var), "Подготовка...");
    EXPECT_EQ(label(window.detail_var), "Запуск обновлятора Mossgate");
    EXPECT_EQ(label(window.progress_text_var), "");
    EXPECT_EQ(label(window.version_info_var), "mg 0.2.0 | сервер: ...");
    ASSERT_EQ(view.pending(), 1u);
    // The clock still reads 0, so the due time equals the delay.
    EXPECT_EQ(view.timers.begin()->first, 80);
}

TEST_F(WindowCoreTest, MessagesWaitForThePollThenAllApplyInOnePass) {
    // The unknown "bogus" kind stands near the front to show that it is skipped without holding up
    // what follows. "stage" comes twice, so the later text has to win.
    post({{"stage", std::string("A")},
          {"bogus", std::string("dropped")},
          {"log", std::string("[10:00:00] one")},
          {"stage", std::string("B")},
          {"detail", std::string("D")},
          {"version_info", std::string("V")},
          {"progress_text", std::string("5%")},
          {"log", std::string("[10:00:01] two\nlines")}});
    // One millisecond short of the first poll at 80: the messages are queued but nothing has been
    // applied.
    view.advance(79);
    EXPECT_EQ(label(window.stage_var), "Подготовка...");
    view.advance(1);
    EXPECT_EQ(label(window.stage_var), "B");
    EXPECT_EQ(label(window.detail_var), "D");
    EXPECT_EQ(label(window.version_info_var), "V");
    EXPECT_EQ(label(window.progress_text_var), "5%");
    // Every log message gets exactly one newline at its end, and a break inside a message is kept
    // as it is.
    EXPECT_EQ(view.log.text, "[10:00:00] one\n[10:00:01] two\nlines\n");
    EXPECT_TRUE(view.log.writable_when_inserted);
    EXPECT_TRUE(view.log.read_only);
    // One scroll for each message, not for each line: the second message holds two lines, yet the
    // count is 2 and not 3.
    EXPECT_EQ(view.log.scrolls, 2);
    // The next pass is 80 ms after this one ended.
    ASSERT_EQ(view.pending(), 1u);
    // The first pass ran at 80, so the next is due at 80 + 80 = 160.
    EXPECT_EQ(view.timers.begin()->first, 160);
}

// One row of the table: the messages applied in a single pass, and the whole state of the bar
// afterwards.
struct BarCase {
    const char* name;
    std::vector<ProgressMessage> messages;
    bool indeterminate;
    double maximum;
    double value;
    bool animating;
    int starts;
};

TEST_F(WindowCoreTest, ProgressModesSetTheBar) {
    const ProgressMode determinate{"determinate", 100.0};
    const ProgressMode indeterminate{"indeterminate", std::nullopt};
    // Only the word "indeterminate" makes the bar move; "weird" with 40 gives a still bar with a
    // maximum of 40. A maximum that is absent or 0 falls back to 100. `starts` is 2 only where the
    // bar was stopped and set moving again: one start from build() and one from the second mode
    // change.
    const std::vector<BarCase> cases = {
        {"determinate empties the bar", {{"progress_mode", determinate}}, false, 100, 0, false, 1},
        {"value after determinate",
         {{"progress_mode", determinate}, {"progress_value", 42.5}},
         false,
         100,
         42.5,
         false,
         1},
        {"any other mode word",
         {{"progress_mode", ProgressMode{"weird", 40.0}}},
         false,
         40,
         0,
         false,
         1},
        {"no maximum",
         {{"progress_mode", ProgressMode{"x", std::nullopt}}},
         false,
         100,
         0,
         false,
         1},
        {"zero maximum", {{"progress_mode", ProgressMode{"x", 0.0}}}, false, 100, 0, false, 1},
        {"indeterminate while animating does not restart",
         {{"progress_mode", indeterminate}},
         true,
         100,
         0,
         true,
         1},
        {"back to indeterminate keeps the value and animates again",
         {{"progress_mode", determinate},
          {"progress_value", 30.0},
          {"progress_mode", indeterminate}},
         true,
         100,
         30,
         true,
         2},
        {"a value of another type is dropped",
         {{"progress_mode", determinate}, {"progress_value", std::string("50")}},
         false,
         100,
         0,
         false,
         1},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view and window for each case, so that the bar begins in the state build() leaves:
        // moving, 0 of 100, started once.
        FakeView fresh;
        UpdaterWindow w("https://example.invalid/x.zip", fresh);
        for (const auto& m : c.messages) w._post(m.kind, m.payload);
        // The pass is called by hand, so the clock stays at 0 and only the messages above can
        // change the bar.
        w._poll_queue();
        EXPECT_EQ(fresh.bar.indeterminate, c.indeterminate);
        EXPECT_EQ(fresh.bar.maximum, c.maximum);
        EXPECT_EQ(fresh.bar.value, c.value);
        EXPECT_EQ(fresh.bar.animating, c.animating);
        EXPECT_EQ(fresh.bar.starts, c.starts);
    }
}

TEST_F(WindowCoreTest, SuccessDestroysTheWindowAQuarterSecondLaterAndPollingEnds) {
    post({{"success", {}}});
    view.advance(80);
    EXPECT_TRUE(view.alive);
    // "success" was applied at 80, so the close is due at 80 + 250 = 330. This stops at 329.
    view.advance(249);
    EXPECT_TRUE(view.alive);
    view.advance(1);
    EXPECT_FALSE(view.alive);
    view.advance(1000);
    // Nothing is left to fire after the close, not even a poll, because the window's death clears
    // the timers and refuses new ones.
    EXPECT_EQ(view.pending(), 0u);
}

TEST_F(WindowCoreTest, ErrorEndShowsTheMessageEverywhereAndTheWindowStays) {
    // The empty message goes through the same steps as a real one: it gets a log line and a box
    // too.
    for (const std::string& message :
         {std::string("Не удалось скачать обновление."), std::string()}) {
        SCOPED_TRACE(message);
        FakeView fresh;
        UpdaterWindow w("https://example.invalid/x.zip", fresh);
        // The poll waits while the box is open: no timer is pending then.
        std::size_t pending_during_box = 99;
        // 99 stays in place if the box never opens, so the later check for 0 also proves that this
        // hook ran.
        fresh.during_error = [&] { pending_during_box = fresh.pending(); };
        w._post("progress_mode", ProgressMode{"determinate", 100.0});
        w._post("progress_value", 55.0);
        w._post("progress_text", std::string("55%"));
        w._post("error", message);
        fresh.advance(80);
        EXPECT_EQ(fresh.labels[&w.stage_var], "Ошибка обновления");
        EXPECT_EQ(fresh.labels[&w.detail_var], message);
        EXPECT_EQ(fresh.labels[&w.progress_text_var], "");
        EXPECT_FALSE(fresh.bar.indeterminate);
        EXPECT_FALSE(fresh.bar.animating);
        // The 55 set above must be gone: an error empties the bar instead of leaving it half full.
        EXPECT_EQ(fresh.bar.value, 0);
        EXPECT_EQ(fresh.bar.maximum, 100);
        // regex_match must cover the whole log, so the progress messages may leave no line of
        // their own there.
        EXPECT_TRUE(std::regex_match(
            fresh.log.text, std::regex("\\[\\d\\d:\\d\\d:\\d\\d\\] Ошибка: " + message + "\n")))
            << fresh.log.text;
        EXPECT_EQ(fresh.errors, std::vector<std::string>{"Mossgate|" + message});
        EXPECT_EQ(pending_during_box, 0u);
        // Long enough for many polls. The single pending timer afterwards is the next poll, so no
        // second chain of polls has started and no close is booked.
        fresh.advance(10000);
        EXPECT_TRUE(fresh.alive);
        EXPECT_EQ(fresh.pending(), 1u) << "still polling";
    }
}

// For what a view shows of the end beyond the elements (the taskbar button): told once, and
// before the error box waits for the user.
TEST_F(WindowCoreTest, TheViewIsToldTheRunsEndBeforeTheErrorBox) {
    const std::pair<ProgressMessage, std::string> cases[] = {
        {{"success", {}}, "succeeded"},
        {{"error", std::string("Нет связи")}, "failed"},
    };
    for (const auto& [end, told] : cases) {
        SCOPED_TRACE(told);
        FakeView fresh;
        UpdaterWindow w("https://example.invalid/x.zip", fresh);
        std::vector<std::string> told_before_box;
        fresh.during_error = [&] { told_before_box = fresh.ends; };
        w._post("progress_mode", ProgressMode{"determinate", 100.0});
        w._post(end.kind, end.payload);
        fresh.advance(80);
        EXPECT_EQ(fresh.ends, std::vector<std::string>{told});
        if (told == "failed") {
            EXPECT_EQ(told_before_box, std::vector<std::string>{told});
        }
        fresh.advance(1000);
        EXPECT_EQ(fresh.ends.size(), 1u);
    }
}

TEST_F(WindowCoreTest, CloseAsksOnlyWhileTheWorkerRuns) {
    view.answer_yes = false;
    // No worker was started here, but `worker_done` is still false, and that flag alone decides
    // whether the window asks.
    window._on_close();
    EXPECT_TRUE(view.alive);
    EXPECT_EQ(view.questions,
              std::vector<std::string>{"Mossgate|Обновление ещё выполняется. Закрыть окно?"});
    EXPECT_TRUE(view.bar.animating);

    view.answer_yes = true;
    window._on_close();
    EXPECT_FALSE(view.alive);

    FakeView ended;
    UpdaterWindow done("https://example.invalid/x.zip", ended);
    // Set by hand in place of a worker that has ended. The close then goes through at once and
    // without a question.
    done.worker_done = true;
    done._on_close();
    EXPECT_FALSE(ended.alive);
    EXPECT_TRUE(ended.questions.empty());
}

TEST_F(WindowCoreTest, RunEndingBehindAnOpenQuestionClosesItAsNo) {
    for (const char* end : {"success", "error"}) {
        SCOPED_TRACE(end);
        FakeView fresh;
        UpdaterWindow w("https://example.invalid/x.zip", fresh);
        fresh.answer_yes = true;  // the user would say Yes, but the run ends first
        // Runs in the middle of _on_close(). The 80 ms reach the first poll, which applies the end
        // message while the question is still open. ask_yes_no() then returns No in spite of
        // `answer_yes`, so the close request itself destroys nothing.
        fresh.during_question = [&] {
            w._post(end, std::string(end) == "error" ? ProgressPayload(std::string("E"))
                                                     : ProgressPayload());
            w.worker_done = true;
            fresh.advance(80);
        };
        w._on_close();
        EXPECT_EQ(fresh.questions_ended, 1);
        if (std::string(end) == "success") {
            EXPECT_TRUE(fresh.alive) << "closes 250 ms after success, not at once";
            // The success was applied at 80 inside the question, so the clock reaches the due time
            // of 330 exactly here.
            fresh.advance(250);
            EXPECT_FALSE(fresh.alive);
        } else {
            EXPECT_TRUE(fresh.alive);
            EXPECT_EQ(fresh.errors, std::vector<std::string>{"Mossgate|E"});
            // A close after the error needs no question.
            w._on_close();
            EXPECT_FALSE(fresh.alive);
            // Still the one question from before: with `worker_done` set, the second close did not
            // ask.
            EXPECT_EQ(fresh.questions.size(), 1u);
        }
    }
}

TEST_F(WindowCoreTest, WorkerPostsItsEndThenSetsTheFlagAndEchoesTheOutcome) {
    struct Case {
        const char* name;
        std::function<void()> flow;
        ProgressMessage last;
        std::string echoed;
    };
    // Each way the flow can end, with the message the worker must post last and the line it must
    // echo last. A thrown value that is no exception has no text of its own, so it becomes
    // "Unknown error".
    const std::vector<Case> cases = {
        {"success", [] {}, {"success", {}}, ""},
        {"bootstrap error",
         [] { throw BootstrapError("Опасный путь в архиве: ../x"); },
         {"error", std::string("Опасный путь в архиве: ../x")},
         "result: error: Опасный путь в архиве: ../x"},
        {"other failure",
         [] { throw std::runtime_error("disk full"); },
         {"error", std::string("disk full")},
         "result: error: disk full"},
        {"not an exception",
         [] { throw 7; },
         {"error", std::string("Unknown error")},
         "result: error: Unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeView fresh;
        UpdaterWindow w("https://example.invalid/x.zip", fresh);
        std::vector<std::string> echoed;
        w.echo = [&](const std::string& line) { echoed.push_back(line); };
        w.update_flow_override = [&] {
            w._log("Запуск основного лаунчера.");
            c.flow();
        };
        // Called directly on the test's thread, so everything it posts is in the queue by the time
        // it returns.
        w._worker();
        EXPECT_TRUE(w.worker_done);
        std::vector<ProgressMessage> posted;
        while (auto m = w.queue.try_take()) posted.push_back(*m);
        // Exactly two messages: the flow's log line, then the end. A failure is posted once and
        // brings no extra log message from the worker.
        ASSERT_EQ(posted.size(), 2u);
        EXPECT_EQ(posted[0].kind, "log");
        EXPECT_EQ(posted[1], c.last);
        ASSERT_FALSE(echoed.empty());
        EXPECT_TRUE(std::regex_match(
            echoed[0], std::regex("\\[\\d\\d:\\d\\d:\\d\\d\\] Запуск основного лаунчера\\.")));
        // The success row leaves its text empty, and then the last echoed line goes unchecked.
        if (!c.echoed.empty()) {
            EXPECT_EQ(echoed.back(), c.echoed);
        }
    }
}

TEST_F(WindowCoreTest, RunStartsTheWorkerAndReturnsZeroOnceTheWindowIsGone) {
    // The fake loop turns until the worker's "success" has closed the window.
    std::thread::id worker_thread;
    // Written before the worker posts "success" and read after run() has returned, which takes
    // that message to happen here, so the id is set by then.
    window.update_flow_override = [&] { worker_thread = std::this_thread::get_id(); };
    EXPECT_EQ(window.run(), 0);
    EXPECT_FALSE(view.alive);
    EXPECT_NE(worker_thread, std::this_thread::get_id());
}

TEST_F(WindowCoreTest, TheSelfUpdateBeginsOnlyAfterTheRunsEndAndPostsNothing) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "error end" : "success end");
        FakeView fresh;
        UpdaterWindow w("https://example.invalid/x.zip", fresh);
        std::vector<ProgressMessage> seen_before;
        bool done_before = false;
        w.update_flow_override = [&] {
            w.self_update = [&] {
                done_before = w.worker_done.load();
                while (auto m = w.queue.try_take()) seen_before.push_back(*m);
            };
            if (fails) throw std::runtime_error("disk full");
        };
        w._worker();
        EXPECT_TRUE(done_before);
        ASSERT_EQ(seen_before.size(), 1u);
        EXPECT_EQ(seen_before[0].kind, fails ? "error" : "success");
        // The plan (and the cache lock it holds) is let go once the update is over.
        EXPECT_FALSE(w.self_update);
    }
}

TEST_F(WindowCoreTest, TheEntryWaitsForABegunSelfUpdateAndNotForAnEndedOrAbsentOne) {
    // None begun (a run cut short by a close): the wait returns at once.
    static_cast<void>(window.wait_for_self_update(std::chrono::seconds(30)));

    FakeView fresh;
    UpdaterWindow w("https://example.invalid/x.zip", fresh);
    std::atomic<bool> finished{false};
    std::promise<void> begun;
    w.update_flow_override = [&] {
        w.self_update = [&] {
            begun.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            finished = true;
        };
    };
    std::thread worker([&] { w._worker(); });
    begun.get_future().wait();
    static_cast<void>(w.wait_for_self_update(std::chrono::seconds(30)));
    EXPECT_TRUE(finished);
    worker.join();
}

}  // namespace
}  // namespace mossgate
