#pragma once
// The running program's own file, as the system knows it.
#include <filesystem>
#include <optional>

namespace tarnvik::platform {

// The absolute path of the running executable (links resolved), or none when
// the system does not say.
std::optional<std::filesystem::path> program_file();

}  // namespace tarnvik::platform
