#pragma once
// One run of mossgate-publish: the command line carried out, what it prints and its exit
// status.

#include <ostream>
#include <string>
#include <vector>

namespace mossgate::publish {

inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_REFUSED = 1;  // refused or failed; nothing served has changed
inline constexpr int EXIT_WRONG_ARGUMENTS = 2;
inline constexpr int EXIT_HALF_PUBLISHED = 3;  // the message names the new and the old files

// `args` in UTF-8, the program's name first.
int run_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace mossgate::publish
