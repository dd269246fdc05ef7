// mossgate-publish <app-folder> <version> <web-root>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "bootstrap/utf8_path.hpp"
#include "tools/publish/publish.hpp"

namespace {

int run(const std::vector<std::string>& args) {
    if (args.size() != 4) {
        std::cerr << "usage: mossgate-publish <app-folder> <version> <web-root>\n"
                     "Writes <web-root>/mossgate/mg-app.zip, app-version and launcher-version.\n";
        return 2;
    }
    try {
        const auto summary = mossgate::publish::publish(mossgate::path_from_utf8(args[1]), args[2],
                                                        mossgate::path_from_utf8(args[3]));
        std::cout << "published version \"" << args[2] << "\": " << summary.entry_count
                  << " entries, " << summary.package_bytes << " bytes in "
                  << mossgate::path_to_utf8(summary.package) << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "mossgate-publish: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace

#ifdef _WIN32
// Narrow arguments on Windows come in the ANSI code page; take them wide and hold UTF-8.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(mossgate::path_to_utf8(argv[i]));
    return run(args);
}
#else
int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv, argv + argc));
}
#endif
