#pragma once
// The running program's own file, and the library holding this code, as the system knows them.
#include <filesystem>
#include <optional>

namespace tarnvik::platform {

// The absolute path of the running executable (links resolved), or none when
// the system does not say.
std::optional<std::filesystem::path> program_file();

// The file that holds this code: the plug-in's library inside a host, else the
// program. Absolute, with links resolved; none when the system does not say.
std::optional<std::filesystem::path> own_library_file();

}  // namespace tarnvik::platform
