#include "bootstrap/window/progress_message.hpp"

#include <chrono>
#include <ctime>

#include "bootstrap/platform/platform.hpp"

namespace mossgate {

void ProgressQueue::put(ProgressMessage message) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(message));
}

std::optional<ProgressMessage> ProgressQueue::try_take() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    ProgressMessage message = std::move(items_.front());
    items_.pop_front();
    return message;
}

std::string local_time_of_day() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const std::tm local = platform::local_time(now);
    char text[16];
    const std::size_t length = std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return std::string(text, length);
}

std::string stamped_log_line(const std::string& message) {
    return "[" + local_time_of_day() + "] " + message;
}

}  // namespace mossgate
