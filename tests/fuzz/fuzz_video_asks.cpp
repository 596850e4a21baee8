// Feeds any bytes as the arguments (type tags and data) of a "/tq/make_video"
// or a "/tq/picture_color" request, the first byte choosing which, through the
// listener's own decoder and meanings. A video request keeps its promises
// (a title of at most 200 characters, positions 0..1000, a note colour exactly
// when there is a picture, refusals that say why in UTF-8); a picture's checks
// before any decoding end in one of the picture sentences, naming the picture,
// and never block on what stands at the path. Some seeds name a small folder
// of pictures this target makes in its scratch folder: a file, a FIFO, a
// folder, a link, a huge file. They name it "@pictures/…", which the target
// spells out before the request is read, as the folder's name differs in
// every run.
#include "require.hpp"
#include "scratch.hpp"
#include "tarnvik/base/utf8.hpp"
#include "tarnvik/osc/asks.hpp"
#include "tarnvik/osc/packets.hpp"
#include "tarnvik/video/backdrop.hpp"
#include "tarnvik/video/request.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace {

using fuzz::require;
using namespace tarnvik;
namespace fs = std::filesystem;

constexpr std::string_view PICTURES = "@pictures/";

// The folder the seeds name, made once.
const fs::path& pictures() {
    static const fs::path* made = [] {
        const fs::path& folder = fuzz::scratch_folder("fuzz-video-asks");
        std::error_code ignored;
        std::ofstream(folder / "a.png", std::ios::binary) << "\x89PNG\r\n\x1a\n";
        ::mkfifo((folder / "fifo.png").c_str(), 0600);
        fs::create_directories(folder / "dir.png", ignored);
        fs::create_symlink("a.png", folder / "link.jpg", ignored);
        // 60 MB and sparse: over the pictures' limit, costing no disk.
        if (std::FILE* f = std::fopen((folder / "huge.jpg").c_str(), "wb")) {
            std::fseek(f, 60'000'000, SEEK_SET);
            std::fputc(0, f);
            std::fclose(f);
        }
        return &folder;
    }();
    return *made;
}

// Each text argument that starts with PICTURES, spelled out in the folder.
void place_pictures(osc::Message& message) {
    for (osc::Arg& arg : message.args) {
        auto* text = std::get_if<std::string>(&arg);
        if (text != nullptr && text->starts_with(PICTURES)) *text = (pictures() / text->substr(PICTURES.size())).string();
    }
}

std::size_t characters(std::string_view text) { return base::utf8_length(text); }

bool one_of_the_picture_sentences(const std::string& text, const fs::path& path) {
    const std::string name = video::backdrop::name_of(path);
    for (const std::string& sentence :
         {video::backdrop::unreadable(path), video::backdrop::gone(path), video::backdrop::too_large(path),
          video::backdrop::on_network(path)})
        if (text == sentence) return text.find(name) != std::string::npos;
    return false;
}

void check_picture(const std::string& path) {
    const auto kind = video::backdrop::allowed(path);
    if (kind) {
        std::error_code error;
        require(fs::is_regular_file(path, error) && fs::file_size(path, error) <= 50'000'000,
                "an allowed picture is a regular file of at most 50,000,000 bytes");
        return;
    }
    require(one_of_the_picture_sentences(kind.error(), path), "a refused picture gets a picture sentence with its name");
    require(base::valid_utf8(kind.error()), "a picture's refusal is UTF-8");
}

void check_video(const std::vector<osc::Arg>& args) {
    const platform::udp::Address from{0x7F000001, 9000};
    const video::hand::Request request = video::hand::request_sent(args, from);
    require(request.midi == fs::path(std::get<std::string>(args.front())), "the song is the first argument");
    require(characters(request.title) <= 200, "a title is at most 200 characters");
    require(request.reply && *request.reply == from, "the answers go to the sender");
    if (request.scribbane) require(!request.scribbane->empty(), "a companion's word is not empty");
    if (!request.folder) require(request.folder.error().starts_with("The video's folder must be"), "a folder's refusal");
    if (const auto* refused = std::get_if<video::hand::Refused>(&request.choices)) {
        require(!refused->message.empty() && base::valid_utf8(refused->message), "a refusal says why in UTF-8");
        return;
    }
    const auto* choices = std::get_if<video::hand::Choices>(&request.choices);
    require(choices != nullptr, "a request from a sender brings its choices or a refusal");
    require(characters(choices->second) <= 200, "a second line is at most 200 characters");
    require(choices->picture.has_value() == choices->note.has_value(), "a note colour exactly with a picture");
    if (choices->picture) check_picture(choices->picture->native());
    const int shown = choices->landscape ? 1 : 0;
    require(choices->position[shown] >= 0 && choices->position[shown] <= 1000 && choices->position[1 - shown] == 500,
            "the shape's position is 0..1000, the other the middle");
    require(choices->colours.empty() && choices->touched.empty(), "a request reads no remembered pictures");
}

std::vector<std::uint8_t> osc_text(std::string_view text) {
    std::vector<std::uint8_t> out(text.begin(), text.end());
    out.resize((out.size() / 4 + 1) * 4, 0);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool video = (data[0] & 1) == 0;
    std::vector<std::uint8_t> datagram = osc_text(video ? "/tq/make_video" : "/tq/picture_color");
    datagram.insert(datagram.end(), data + 1, data + size);
    for (osc::Message& message : osc::decode(datagram)) {
        place_pictures(message);
        const osc::Ask ask = osc::ask(message);
        if (const auto* make = std::get_if<osc::asks::MakeVideo>(&ask)) {
            check_video(make->args);
        } else if (const auto* picture = std::get_if<osc::asks::PictureColor>(&ask)) {
            // As the listener hands it on: the first argument, a text.
            const auto* path = std::get_if<std::string>(&picture->args.front());
            require(path != nullptr, "a picture request's first argument is a text");
            check_picture(*path);
        } else {
            require(std::holds_alternative<osc::asks::NotUnderstood>(ask), "these addresses mean only their request");
            require(message.args.empty() || !std::holds_alternative<std::string>(message.args.front()),
                    "only a request without a text first is not understood");
        }
    }
    return 0;
}
