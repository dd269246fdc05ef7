#include "bootstrap/platform/file_system.hpp"

#include <algorithm>
#include <thread>

namespace mossgate {

void retry_while_held(const std::function<void()>& attempt, std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::chrono::milliseconds pause{10};
    for (;;) {
        try {
            attempt();
            return;
        } catch (const std::filesystem::filesystem_error& failure) {
            const auto now = std::chrono::steady_clock::now();
            if (!is_held_by_another_program(failure.code()) || now >= deadline) throw;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::milliseconds{250});
        }
    }
}

}  // namespace mossgate
