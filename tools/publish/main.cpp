// mossgate-publish [options] <app-folder|package> <version> <web-root>
// mossgate-publish --pack <app-folder> <package>
// mossgate-publish --bootstrapper <program> <version> <web-root> --signature ... --public-key ...
// Exit statuses: tools/publish/command.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "bootstrap/shared/utf8_path.hpp"
#include "tools/publish/command.hpp"

#ifdef _WIN32
// Narrow arguments on Windows come in the ANSI code page; take them wide and hold UTF-8.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(mossgate::path_to_utf8(argv[i]));
    return mossgate::publish::run_command(args, std::cout, std::cerr);
}
#else
int main(int argc, char** argv) {
    return mossgate::publish::run_command(std::vector<std::string>(argv, argv + argc), std::cout,
                                          std::cerr);
}
#endif
