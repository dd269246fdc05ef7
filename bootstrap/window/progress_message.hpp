#pragma once
// The one channel from the worker thread to the window: ProgressMessage items on an
// unbounded FIFO queue. Put from any thread; taken by the UI thread without waiting.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace mossgate {

// The kinds of message the window acts on; it drops any other. Spelt only here: the run posts
// through the functions below, so a misspelt kind does not compile.
inline constexpr char KIND_STAGE[] = "stage";
inline constexpr char KIND_DETAIL[] = "detail";
inline constexpr char KIND_PROGRESS_TEXT[] = "progress_text";
inline constexpr char KIND_VERSION_INFO[] = "version_info";
inline constexpr char KIND_PROGRESS_MODE[] = "progress_mode";
inline constexpr char KIND_PROGRESS_VALUE[] = "progress_value";
inline constexpr char KIND_LOG[] = "log";
inline constexpr char KIND_SUCCESS[] = "success";
inline constexpr char KIND_ERROR[] = "error";

// The mode words of a ProgressMode; a word the window does not know counts as determinate.
inline constexpr char MODE_INDETERMINATE[] = "indeterminate";
inline constexpr char MODE_DETERMINATE[] = "determinate";

// The progress mode payload: the mode word and the bar's maximum (absent or 0 means 100).
struct ProgressMode {
    std::string mode;
    std::optional<double> maximum;
    bool operator==(const ProgressMode&) const = default;
};

using ProgressPayload = std::variant<std::monostate, std::string, double, ProgressMode>;

struct ProgressMessage {
    std::string kind;
    ProgressPayload payload;
    bool operator==(const ProgressMessage&) const = default;
};

class ProgressQueue {
  public:
    void put(ProgressMessage message);
    // The oldest message, or nothing when the queue is empty. Never waits.
    std::optional<ProgressMessage> try_take();

  private:
    std::mutex mutex_;
    std::deque<ProgressMessage> items_;
};

// How the update run reaches the window from the worker thread.
struct ProgressChannel {
    std::function<void(const std::string& kind, ProgressPayload payload)> post;
    std::function<void(const std::string& message)> log;
};

// What the update run posts, one function per kind.
inline void post_stage(const ProgressChannel& channel, std::string_view text) {
    channel.post(KIND_STAGE, std::string(text));
}
inline void post_detail(const ProgressChannel& channel, std::string_view text) {
    channel.post(KIND_DETAIL, std::string(text));
}
inline void post_progress_text(const ProgressChannel& channel, std::string_view text) {
    channel.post(KIND_PROGRESS_TEXT, std::string(text));
}
inline void post_version_info(const ProgressChannel& channel, std::string_view text) {
    channel.post(KIND_VERSION_INFO, std::string(text));
}
// The bar runs on its own: how long the step takes is not known.
inline void post_progress_indeterminate(const ProgressChannel& channel) {
    channel.post(KIND_PROGRESS_MODE, ProgressMode{MODE_INDETERMINATE, std::nullopt});
}
// The bar shows a percentage from 0 to 100.
inline void post_progress_determinate(const ProgressChannel& channel) {
    channel.post(KIND_PROGRESS_MODE, ProgressMode{MODE_DETERMINATE, 100.0});
}
inline void post_progress_value(const ProgressChannel& channel, double percent) {
    channel.post(KIND_PROGRESS_VALUE, percent);
}

// The local time of day as "HH:MM:SS" (24-hour clock).
std::string local_time_of_day();

// "[HH:MM:SS] message", stamped now.
std::string stamped_log_line(const std::string& message);

}  // namespace mossgate
