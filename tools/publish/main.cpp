// mossgate-publish [options] <app-folder|package> <version> <web-root>
// mossgate-publish --pack <app-folder> <package>
// mossgate-publish --bootstrapper <program> <version> <web-root> --signature ... --public-key ...
// mossgate-publish --check <https://host[:port]> [options]
// Exit statuses: tools/publish/command.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "bootstrap/shared/utf8_path.hpp"
#include "tools/publish/check/check_options.hpp"
#include "tools/publish/check/run_check.hpp"
#include "tools/publish/command.hpp"

namespace {

// --check asks a server (mossgate_check_lib); every other command stays off the network.
int run(const std::vector<std::string>& args) {
    if (mossgate::publish::asks_for_check(args)) {
        return mossgate::publish::run_check_command(args, std::cout, std::cerr);
    }
    return mossgate::publish::run_command(args, std::cout, std::cerr);
}

}  // namespace

#ifdef _WIN32
// Narrow arguments on Windows come in the ANSI code page; take them wide and hold UTF-8.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    // path_to_utf8 serves here as a general converter from wide text, for options and versions as
    // well as paths, because run expects UTF-8 throughout.
    for (int i = 0; i < argc; ++i) args.push_back(mossgate::path_to_utf8(argv[i]));
    return run(args);
}
#else
int main(int argc, char** argv) {
    // Here the bytes are taken as they come. The range stops before argv[argc], the null pointer
    // that ends the array.
    return run(std::vector<std::string>(argv, argv + argc));
}
#endif
