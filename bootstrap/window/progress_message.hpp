#pragma once
// The one channel from the worker thread to the window: ProgressMessage items on an
// unbounded FIFO queue. Put from any thread; taken by the UI thread without waiting.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace mossgate {

// The "progress_mode" payload: the mode word and the bar's maximum (absent or 0 means 100).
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

// The local time of day as "HH:MM:SS" (24-hour clock).
std::string local_time_of_day();

// "[HH:MM:SS] message", stamped now.
std::string stamped_log_line(const std::string& message);

}  // namespace mossgate
