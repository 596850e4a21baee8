// The make-video box's remembered choices and their file.
//
//   read:  the whole object when every key fits; otherwise key by key in byte
//          order, each taken only when it fits ("colours": the entries that fit)
//   keep:  file as it is now ─► its entries that fit, overlaid by the pictures
//          this value stored (`touched`) ─► this value's other fields
//          ─► + the file's version (≥ 1), its unfit entries and unknown keys
//          ─► pretty, sorted, written whole
//
// A file that exists but cannot be read (no permission, a folder or FIFO in
// its place, larger than MOST_TEXT_BYTES, nested too deep) is never written
// over: the write would drop every picture another program remembered. Such a
// write says one line on standard error instead, as the settings file does.
//
// Sections: [section] words · [section] what fits · [section] the written form
#include "tarnvik/video/choices.hpp"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string_view>
#include <utility>

#include "tarnvik/base/json_object.hpp"
#include "tarnvik/base/maker.hpp"
#include "tarnvik/base/text.hpp"
#include "tarnvik/base/utf8.hpp"
#include "tarnvik/platform/desktop.hpp"
#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik_core/audio.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::video::hand {
namespace choices_json {

using nlohmann::json;
using tarnvik_core::audio::MOST_TEXT_BYTES;

// How deep arrays and objects may nest in the file, its own object counting as
// one. The program's own keys go four deep ("colours", an entry, its colour);
// the rest is room for other programs' keys. A deeper file is a read error:
// the pretty writer's recursion and indentation grow with the depth.
constexpr std::size_t MOST_CHOICES_DEPTH = 8;

constexpr std::int64_t MIDDLE_POSITION = 500;
constexpr std::int64_t LAST_POSITION = 1000;

// The object, nothing to build on (no file, not JSON, not an object), or a
// read error a write must not paper over.
base::JsonObjectRead read_choices_file(const std::filesystem::path& path) {
    return base::read_json_object(path, MOST_TEXT_BYTES, MOST_CHOICES_DEPTH);
}

// "video choices {path}: {reason}", the one line a failure gets.
void say_choices(const std::filesystem::path& path, const std::string& reason) {
    std::fprintf(stderr, "video choices %s: %s\n", base::printable(path.string()).c_str(), base::printable(reason).c_str());
}

// [section] words

const char* way_word(Way way) {
    switch (way) {
        case Way::Eyedropper: return "Eyedropper";
        case Way::Picker: return "Picker";
        case Way::Theme: return "Theme";
    }
    return "Theme";
}

const char* theme_word(draw::ThemeName theme) {
    switch (theme) {
        case draw::ThemeName::Quillo: return "Quillo";
        case draw::ThemeName::Warm: return "Warm";
        case draw::ThemeName::Light: return "Light";
    }
    return "Quillo";
}

// [section] what fits

std::optional<Way> way_of(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& word = value.get_ref<const std::string&>();
    for (const Way way : {Way::Eyedropper, Way::Picker, Way::Theme})
        if (word == way_word(way)) return way;
    return std::nullopt;
}

std::optional<draw::ThemeName> theme_of(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& word = value.get_ref<const std::string&>();
    for (const auto theme : {draw::ThemeName::Quillo, draw::ThemeName::Warm, draw::ThemeName::Light})
        if (word == theme_word(theme)) return theme;
    return std::nullopt;
}

// A JSON integer 0..255; a number with a fraction or an exponent is none.
std::optional<std::uint8_t> byte_of(const json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= 255) return static_cast<std::uint8_t>(number);
    }
    return std::nullopt;  // negative integers are stored signed
}

std::optional<text::Rgb> colour_of(const json& value) {
    if (!value.is_array() || value.size() != 3) return std::nullopt;
    const auto r = byte_of(value[0]);
    const auto g = byte_of(value[1]);
    const auto b = byte_of(value[2]);
    if (!r || !g || !b) return std::nullopt;
    return text::Rgb{*r, *g, *b};
}

// A position never makes an entry unfit: missing or not a number is the
// middle; a number is rounded (halves away from zero) and clamped.
std::int64_t position_of(const json& entry, const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end()) return MIDDLE_POSITION;
    if (found->is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(found->get<std::uint64_t>(), LAST_POSITION));
    std::int64_t whole = MIDDLE_POSITION;
    if (found->is_number_integer()) whole = found->get<std::int64_t>();
    else if (found->is_number_float()) whole = tarnvik_core::numbers::round_saturate<std::int64_t>(found->get<double>());
    return std::clamp<std::int64_t>(whole, 0, LAST_POSITION);
}

// "way" and "colour" both fitting; other keys ignored.
std::optional<NoteColour> note_colour_of(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto way = value.find("way");
    const auto colour = value.find("colour");
    if (way == value.end() || colour == value.end()) return std::nullopt;
    const auto read_way = way_of(*way);
    const auto read_colour = colour_of(*colour);
    if (!read_way || !read_colour) return std::nullopt;
    return NoteColour{.way = *read_way, .colour = *read_colour};
}

std::optional<Kept> entry_of(const json& value) {
    const auto note = note_colour_of(value);
    if (!note) return std::nullopt;
    return Kept{.way = note->way,
                .colour = note->colour,
                .position_tall = position_of(value, "position_tall"),
                .position_wide = position_of(value, "position_wide")};
}

// Takes the value of one top-level key into `into` when it fits and says
// whether it did; `into` is left as it was when it does not. A key the program
// does not know always fits and changes nothing. "colours" fits only when every
// entry does.
bool take_key(Choices& into, const std::string& key, const json& value) {
    if (key == "version") {
        if (!value.is_number_unsigned()) return false;  // an integer of at least 0
        into.version = value.get<std::uint64_t>();
    } else if (key == "second") {
        if (!value.is_string()) return false;
        into.second = value.get<std::string>();
    } else if (key == "theme") {
        const auto theme = theme_of(value);
        if (!theme) return false;
        into.theme = *theme;
    } else if (key == "tag" || key == "card" || key == "bar" || key == "landscape") {
        if (!value.is_boolean()) return false;
        const bool on = value.get<bool>();
        (key == "tag" ? into.tag : key == "card" ? into.card : key == "bar" ? into.bar : into.landscape) = on;
    } else if (key == "picture") {
        if (value.is_null()) into.picture.reset();
        else if (value.is_string()) into.picture = std::filesystem::path(value.get<std::string>());
        else return false;
    } else if (key == "note") {
        if (value.is_null()) {
            into.note.reset();
        } else {
            const auto note = note_colour_of(value);
            if (!note) return false;
            into.note = note;
        }
    } else if (key == "colours") {
        if (!value.is_object()) return false;
        std::map<std::string, Kept> colours;
        for (const auto& [picture, entry] : value.items()) {
            auto kept = entry_of(entry);
            if (!kept) return false;
            colours.emplace(picture, *kept);
        }
        into.colours = std::move(colours);
    }
    return true;
}

// [section] the written form

std::optional<json> object_of(const Choices& choices) {
    json object = json::object();
    object["version"] = choices.version;
    object["second"] = choices.second;
    object["theme"] = theme_word(choices.theme);
    object["tag"] = choices.tag;
    object["card"] = choices.card;
    object["bar"] = choices.bar;
    object["landscape"] = choices.landscape;
    if (!choices.picture) {
        object["picture"] = nullptr;
    } else {
        // A path that is not UTF-8 cannot be JSON text.
        if (!base::valid_utf8(choices.picture->native())) return std::nullopt;
        object["picture"] = choices.picture->native();
    }
    if (choices.note)
        object["note"] = {{"colour", {choices.note->colour.r, choices.note->colour.g, choices.note->colour.b}},
                          {"way", way_word(choices.note->way)}};
    else
        object["note"] = nullptr;
    json colours = json::object();
    for (const auto& [picture, kept] : choices.colours)
        colours[picture] = {{"colour", {kept.colour.r, kept.colour.g, kept.colour.b}},
                            {"position_tall", kept.position_tall},
                            {"position_wide", kept.position_wide},
                            {"way", way_word(kept.way)}};
    object["colours"] = std::move(colours);
    return object;
}

bool whole_of_at_least_one(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() >= 1;
    return false;  // negative integers are stored signed; fractions are no integer
}

}  // namespace choices_json

using choices_json::json;

Choices Choices::read(const nlohmann::json& object) {
    Choices whole;
    bool fits = object.is_object();
    if (fits)
        for (const auto& [key, value] : object.items())
            if (!choices_json::take_key(whole, key, value)) {
                fits = false;
                break;
            }
    if (fits) return whole;

    // Key by key on top of what was taken before; a key that does not fit keeps
    // what the base held, so it costs only itself.
    Choices base;
    if (!object.is_object()) return base;
    for (const auto& [key, value] : object.items()) {  // std::map: ascending byte order
        if (key != "colours") {
            choices_json::take_key(base, key, value);
            continue;
        }
        base.colours.clear();
        if (!value.is_object()) continue;
        for (const auto& [picture, entry] : value.items())
            if (auto kept = choices_json::entry_of(entry)) base.colours.emplace(picture, *kept);
    }
    return base;
}

Choices Choices::remembered(const std::optional<std::filesystem::path>& file) {
    if (!file) return {};
    auto file_read = choices_json::read_choices_file(*file);
    if (!file_read.object) return {};
    return Choices::read(*file_read.object);
}

Choices Choices::for_box(const std::optional<std::filesystem::path>& file) {
    Choices choices = remembered(file);
    const auto note = choices.note;
    choices.bring_back();
    if (note) choices.note = note;  // the file's own note colour wins over the picture's
    return choices;
}

void Choices::keep() const {
    if (auto file = choices_file()) keep_at(*file);
}

void Choices::keep_at(const std::filesystem::path& file) const {
    auto file_read = choices_json::read_choices_file(file);
    if (file_read.error) return choices_json::say_choices(file, *file_read.error);

    Choices copy = clone();
    if (file_read.object) {
        copy.colours = Choices::read(*file_read.object).colours;
        for (const auto& picture : touched)
            if (const auto mine = colours.find(picture); mine != colours.end()) copy.colours[picture] = mine->second;
    }
    auto made = choices_json::object_of(copy);
    if (!made) return;
    json& object = *made;

    if (file_read.object) {
        json& found = *file_read.object;
        const auto version = found.find("version");
        object["version"] =
            version != found.end() && choices_json::whole_of_at_least_one(*version) ? *version : json(1);
        // The file's entries this program could not read stay as they were.
        const auto found_colours = found.find("colours");
        if (found_colours != found.end() && found_colours->is_object())
            for (auto& [picture, entry] : found_colours->items())
                if (!object["colours"].contains(picture)) object["colours"][picture] = std::move(entry);
        for (auto& [key, value] : found.items())
            if (!object.contains(key)) object[key] = std::move(value);
    }

    // Keys sorted byte by byte (std::map); a second line that is not UTF-8 is
    // written with U+FFFD rather than refused.
    const std::string text = object.dump(2, ' ', false, json::error_handler_t::replace);
    // Written larger than it may be read, the file would never be read again.
    if (text.size() > choices_json::MOST_TEXT_BYTES)
        return choices_json::say_choices(file, "it would grow larger than " +
                                                   tarnvik_core::audio::limit_text(choices_json::MOST_TEXT_BYTES) +
                                                   ", so it is left as it was");
    auto written =
        platform::write_whole(file, std::span<const char>(text.data(), text.size()), platform::WriteMode::Kept);
    if (!written) std::fprintf(stderr, "video choices %s\n", base::printable(written.error()).c_str());  // it names the path
}

void Choices::keep_for_picture() {
    if (!picture || !note) return;
    std::string key = picture_key(*picture);
    colours.insert_or_assign(key, Kept{.way = note->way,
                                       .colour = note->colour,
                                       .position_tall = position[0],
                                       .position_wide = position[1]});
    touched.insert(std::move(key));
}

void Choices::bring_back() {
    note.reset();
    position = {choices_json::MIDDLE_POSITION, choices_json::MIDDLE_POSITION};
    if (!picture) return;
    const auto found = colours.find(picture_key(*picture));
    if (found == colours.end()) return;
    note = NoteColour{.way = found->second.way, .colour = found->second.colour};
    position = {found->second.position_tall, found->second.position_wide};
}

std::optional<std::filesystem::path> choices_file() {
    auto roaming = desktop::known_folder(desktop::Known::RoamingAppData);
    if (!roaming) return std::nullopt;
    return *roaming / MAKER_FOLDER / "video.json";
}

std::string picture_key(const std::filesystem::path& picture) { return base::lossy(picture.native()); }

}  // namespace tarnvik::video::hand
