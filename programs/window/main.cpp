// Bellowyn: the window program of the organ edition.
#include <cstdio>
#include <string_view>

#include "tarnvik/version.hpp"

int main() {
    std::string_view line = tarnvik::version_line("Bellowyn");
    std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
    return 0;
}
