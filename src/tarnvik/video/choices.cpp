// The make-video box's remembered choices and their file.
#include "tarnvik/video/choices.hpp"

#include "tarnvik/base/utf8.hpp"

namespace tarnvik::video::hand {

std::string picture_key(const std::filesystem::path& picture) { return base::lossy(picture.native()); }

}  // namespace tarnvik::video::hand
