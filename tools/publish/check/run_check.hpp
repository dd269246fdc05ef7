#pragma once
// `mossgate-publish --check`: the served files checked as a player's build would fetch them.

#include <ostream>
#include <string>
#include <vector>

namespace mossgate::publish {

// `args` in UTF-8, the program's name first, --check among them. Returns the exit status:
// EXIT_DONE when nothing would hurt a player, EXIT_REFUSED when something would,
// EXIT_WRONG_ARGUMENTS (tools/publish/command.hpp).
int run_check_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace mossgate::publish
