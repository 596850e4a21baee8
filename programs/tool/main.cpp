// bellowyn-cli: the command-line tool of the organ edition.
#include <cstdio>
#include <string_view>

#include "tarnvik/version.hpp"

int main(int argc, char** argv) {
    std::string_view line = tarnvik::version_line("bellowyn-cli");
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
        return 0;
    }
    std::fprintf(stderr, "%.*s\nusage: bellowyn-cli --version\n", static_cast<int>(line.size()), line.data());
    return 2;
}
