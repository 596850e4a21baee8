// The make-video box's cached picture preview, and the last saved video as
// the status line announced it.
#include "tarnvik/video/video_box.hpp"

#include "tarnvik/video/draw.hpp"
#include "tarnvik/video/palette.hpp"

#include <utility>

namespace tarnvik::video::hand {
namespace video_box_paths {

// The parts of a path that name something: "." parts and the empty parts of
// repeated or trailing separators are passed over.
bool passed_over(const std::filesystem::path& part) { return part.empty() || part == "."; }

// Whether two paths name the same picture part by part, letter case
// significant, without looking at the files (".." is a part like any other).
bool same_picture(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto i = a.begin(), j = b.begin();
    for (;;) {
        while (i != a.end() && passed_over(*i)) ++i;
        while (j != b.end() && passed_over(*j)) ++j;
        if (i == a.end() || j == b.end()) return i == a.end() && j == b.end();
        if (i->native() != j->native()) return false;
        ++i, ++j;
    }
}

}  // namespace video_box_paths

const Thumb* VideoBox::thumb() {
    if (!choices.picture) return nullptr;
    const std::filesystem::path& picture = *choices.picture;

    // The cache key is the picture, the shape and the theme; while they stay
    // the file is not looked at again.
    const bool fits = preview && video_box_paths::same_picture(preview->path, picture) &&
                      preview->landscape == choices.landscape && preview->theme == choices.theme;
    if (!fits) {
        // A picture that fails is dropped at once, and the old preview with it.
        const auto fail = [this](std::string sentence) -> const Thumb* {
            picture_problem = std::move(sentence);
            choices.picture.reset();
            preview.reset();
            return nullptr;
        };
        auto cover = cover_copy(picture, choices.landscape, draw::colours_of(choices.theme).background);
        if (!cover) return fail(std::move(cover.error()));
        auto small = small_picture(picture);
        if (!small) return fail(std::move(small.error()));
        Thumb made;
        made.path = picture;
        made.small = std::move(*small);
        made.cover = std::move(*cover);
        made.landscape = choices.landscape;
        made.theme = choices.theme;
        preview = std::move(made);  // the old preview and its texture go
    }

    // The default note colour: the picture's remembered one, else its vivid
    // colour. Only the choices in memory change; nothing is written.
    if (!choices.note) {
        if (const auto kept = choices.colours.find(picture_key(picture)); kept != choices.colours.end())
            choices.note = NoteColour{kept->second.way, kept->second.colour};
        else
            choices.note = NoteColour{Way::Eyedropper, palette::vivid(preview->small.pixels)};
    }
    return &*preview;
}

std::optional<std::filesystem::path> Saved::shown(std::string_view status) const {
    if (!path || status != text) return std::nullopt;
    return path;
}

}  // namespace tarnvik::video::hand
