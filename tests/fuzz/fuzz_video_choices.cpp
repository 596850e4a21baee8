// Feeds any bytes as the saved video choices file ("video.json"), then reads
// it as the make-video box does and keeps one picture's choices as the box
// does. Reading never fails and takes only what fits: every remembered
// position is 0..1000. Keeping either leaves the file as it was or writes one
// that reads back with the kept picture, the other fields as kept, and the
// pictures the file already held; it is never over the reader's limit, and
// keeping the same choices again changes nothing.
#include "tarnvik/video/choices.hpp"
#include "quiet.hpp"
#include "require.hpp"
#include "scratch.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik_core/audio.hpp"

namespace {

using fuzz::Quiet;
using fuzz::require;
using tarnvik::video::hand::Choices;
using tarnvik::video::hand::Kept;
namespace fs = std::filesystem;

const fs::path& choices_path() {
    static const fs::path* made = new fs::path(fuzz::scratch_folder("fuzz-video-choices") / "video.json");
    return *made;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void check_read(const Choices& choices) {
    require(choices.position[0] == 500 && choices.position[1] == 500 && choices.touched.empty(),
            "a read choice starts in the middle, nothing touched");
    for (const auto& [picture, kept] : choices.colours)
        require(kept.position_tall >= 0 && kept.position_tall <= 1000 && kept.position_wide >= 0 &&
                    kept.position_wide <= 1000,
                "every remembered position is 0..1000");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& path = choices_path();
    const std::string before(reinterpret_cast<const char*>(data), size);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << before;

    Choices read = Choices::remembered(path);
    check_read(read);
    Choices box = Choices::for_box(path);
    require(box.position[0] >= 0 && box.position[0] <= 1000 && box.position[1] >= 0 && box.position[1] <= 1000,
            "the box's positions are 0..1000");

    // The box's road: a picture chosen, its colour picked, kept.
    Choices kept = read.clone();
    kept.picture = fs::path("/fuzz/picture.png");
    kept.note = tarnvik::video::hand::NoteColour{tarnvik::video::hand::Way::Picker, {1, 2, 3}};
    kept.position = {0, 1000};
    kept.keep_for_picture();
    {
        const Quiet quiet;
        kept.keep_at(path);
    }
    const std::string after = slurp(path);
    require(after.size() <= tarnvik_core::audio::MOST_TEXT_BYTES, "what is written is within the reader's limit");
    if (after == before) return 0;

    const Choices again = Choices::remembered(path);
    check_read(again);
    const auto mine = again.colours.find("/fuzz/picture.png");
    require(mine != again.colours.end() &&
                mine->second == Kept{tarnvik::video::hand::Way::Picker, {1, 2, 3}, 0, 1000},
            "the kept picture reads back");
    require(again.picture == kept.picture && again.note == kept.note && again.theme == kept.theme &&
                again.tag == kept.tag && again.card == kept.card && again.bar == kept.bar &&
                again.landscape == kept.landscape,
            "the kept fields read back");
    if (tarnvik::base::valid_utf8(kept.second)) require(again.second == kept.second, "a UTF-8 second line reads back");
    for (const auto& [picture, entry] : read.colours)
        if (picture != "/fuzz/picture.png")
            require(again.colours.contains(picture) && again.colours.at(picture) == entry,
                    "the pictures the file held are still there");
    {
        const Quiet quiet;
        kept.keep_at(path);
    }
    require(slurp(path) == after, "keeping the same choices again leaves the file as it is");
    return 0;
}
