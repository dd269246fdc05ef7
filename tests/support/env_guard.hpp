#pragma once

#include <optional>
#include <string>

#include "bootstrap/platform/platform.hpp"

namespace mossgate::test {

// Sets or unsets an environment variable for one scope and restores it afterwards.
class EnvGuard {
  public:
    EnvGuard(std::string name, std::optional<std::string> value)
        : name_(std::move(name)), previous_(platform::environment_variable(name_)) {
        platform::set_environment_variable(name_, value);
    }
    ~EnvGuard() { platform::set_environment_variable(name_, previous_); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace mossgate::test
