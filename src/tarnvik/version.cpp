#include "tarnvik/version.hpp"

#include <string>

namespace tarnvik {

std::string_view version_line(std::string_view program) {
    // Programs ask for their line once; keep each one alive for the process.
    thread_local std::string line;
    line.assign(program).append(" ").append(VERSION);
    return line;
}

}  // namespace tarnvik
