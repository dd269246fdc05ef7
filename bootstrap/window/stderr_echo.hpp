#pragma once
// The run's log lines and its outcome on standard error, so a run on a machine without a
// screen can be diagnosed (a Windows GUI program's standard error goes nowhere unless it is
// redirected). Any thread.

#include <cstdio>
#include <string>

namespace mossgate {

inline void echo_to_stderr(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace mossgate
