/*
 * Scales a byte count by 1024 per unit and prints it through std::to_chars, whose decimal point
 * ignores the locale.
 */
#include "bootstrap/update/format_bytes.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace mossgate {

std::string fixed_decimals(double value, int decimals) {
    // The largest double has 309 integer digits, so one decimal fits easily.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    return std::string(buffer.data(), result.ptr);
}

std::string format_bytes(double num_bytes) {
    constexpr std::array<const char*, 4> UNITS{"B", "KB", "MB", "GB"};
    double value = num_bytes;
    for (std::size_t i = 0; i < UNITS.size(); ++i) {
        const bool last = i + 1 == UNITS.size();
        // Chosen before rounding: 1048575 bytes gives "1024.0 KB".
        if (value < 1024 || last) {
            if (i == 0) return fixed_decimals(std::trunc(value), 0) + " B";
            return fixed_decimals(value, 1) + " " + UNITS[i];
        }
        value /= 1024.0;
    }
    // Not reached: the last unit returns.
    return {};
}

}  // namespace mossgate
