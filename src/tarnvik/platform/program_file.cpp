#include "tarnvik/platform/program_file.hpp"

#include <system_error>

namespace tarnvik::platform {

std::optional<std::filesystem::path> program_file() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return self;
}

}  // namespace tarnvik::platform
