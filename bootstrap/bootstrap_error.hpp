#pragma once

#include <stdexcept>
#include <string>

namespace mossgate {

// A failure the program detected itself; its message is a complete Russian sentence
// shown to the user unchanged. Catching std::exception catches it too.
class BootstrapError : public std::runtime_error {
  public:
    explicit BootstrapError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace mossgate
