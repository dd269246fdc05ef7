#pragma once

#include <string>

namespace mossgate {

// "999 B", "1.2 KB", "117.7 MB", "2048.0 GB": bytes cut to a whole number, larger units
// with one decimal (nearest, ties to even); "GB" is the largest unit.
std::string format_bytes(double num_bytes);

// The value with exactly `decimals` decimals, nearest to the exact binary value.
std::string fixed_decimals(double value, int decimals);

}  // namespace mossgate
