#pragma once
// The maker of the instruments, as the programs name it: the folder its files
// live under in the user's application-data folders, and its web domain (the
// About box's link, the song videos' footer and end card). Here on the lowest
// application floor because the folders and the video painter both say them.

namespace tarnvik {

inline constexpr const char* MAKER_FOLDER = "Mirelund";
inline constexpr const char* MAKER_DOMAIN = "mirelund.example";

}  // namespace tarnvik
