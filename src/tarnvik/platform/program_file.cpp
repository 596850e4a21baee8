#include "tarnvik/platform/program_file.hpp"

#include <dlfcn.h>

#include <system_error>

namespace tarnvik::platform {

std::optional<std::filesystem::path> program_file() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return self;
}

// dladdr names the library as it was loaded, so it is made absolute with links resolved.
std::optional<std::filesystem::path> own_library_file() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&own_library_file), &info) == 0 || info.dli_fname == nullptr)
        return std::nullopt;
    std::error_code error;
    std::filesystem::path file = std::filesystem::canonical(info.dli_fname, error);
    if (error) return std::nullopt;
    return file;
}

}  // namespace tarnvik::platform
