#pragma once
// The user's well-known folders, found the freedesktop way.
//
//   Documents         XDG_DOCUMENTS_DIR from user-dirs.dirs, else ~/Documents
//   Pictures          XDG_PICTURES_DIR from user-dirs.dirs, else ~/Pictures
//   roaming app data  $XDG_CONFIG_HOME, else ~/.config
//   local app data    $XDG_DATA_HOME, else ~/.local/share
// Look-ups never fail loudly: a folder that cannot be found is none.
#include <filesystem>
#include <optional>

namespace tarnvik::desktop {

enum class Known { Documents, RoamingAppData, LocalAppData, Pictures };

std::optional<std::filesystem::path> known_folder(Known which);
// The home folder ($HOME); none when it is not set.
std::optional<std::filesystem::path> home_folder();

}  // namespace tarnvik::desktop
