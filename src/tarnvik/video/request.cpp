// A video request from its words: the companion program's "/tq/make_video"
// arguments, the window program's make-video options, and the checks of the
// words both carry (folder, on or off, picture, note colour, colours, shape).
#include "tarnvik/video/request.hpp"

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/video/backdrop.hpp"
#include "tarnvik/video/characters.hpp"
#include "tarnvik/video/hand.hpp"
#include "tarnvik/video/song.hpp"
#include "tarnvik_core/numbers.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace tarnvik::video::hand {
namespace request_words {

// Titles and second lines are cut to this many characters.
constexpr std::size_t MOST_TITLE_CHARACTERS = 200;

// The first MOST_TITLE_CHARACTERS characters (an ill-formed sequence counts
// as one and is kept as it came).
std::string first_characters(std::string_view text) {
    return std::string(text.substr(0, base::utf8_byte_at(text, MOST_TITLE_CHARACTERS)));
}

// The word with its ASCII letters lowered; every other byte unchanged, so the
// lowering never depends on the locale.
std::string ascii_lowered(std::string_view word) {
    std::string out(word);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// True when the text holds anything besides Unicode white space.
bool has_words(std::string_view text) {
    return !std::ranges::all_of(characters(text), [](char32_t c) { return white_space(c); });
}

// Argument `position` (from 1) when it is there and of type T.
template <typename T>
const T* argument(std::span<const osc::Arg> args, std::size_t position) {
    if (position == 0 || position > args.size()) return nullptr;
    return std::get_if<T>(&args[position - 1]);
}

std::optional<std::string> text_at(std::span<const osc::Arg> args, std::size_t position) {
    if (const auto* s = argument<std::string>(args, position)) return *s;
    return std::nullopt;
}

// A flag: an integer or a float is on when it is not 0 (a NaN is on); a
// string or anything else is not given.
std::optional<bool> flag_at(std::span<const osc::Arg> args, std::size_t position) {
    if (const auto* i = argument<std::int32_t>(args, position)) return *i != 0;
    if (const auto* f = argument<float>(args, position)) return *f != 0.0f;
    return std::nullopt;
}

// A picture position: an integer as it is, a float to the nearest whole
// number (halves away from zero, NaN 0, beyond the range its nearer end).
std::optional<std::int64_t> position_at(std::span<const osc::Arg> args, std::size_t position) {
    if (const auto* i = argument<std::int32_t>(args, position)) return *i;
    if (const auto* f = argument<float>(args, position))
        return tarnvik_core::numbers::round_saturate<std::int64_t>(*f);
    return std::nullopt;
}

bool given(const std::optional<std::string>& word) { return word && !word->empty(); }

}  // namespace request_words

Request request_sent(std::span<const osc::Arg> args, const platform::udp::Address& from) {
    using namespace request_words;
    Request request;
    request.midi = text_at(args, 1).value_or(std::string());
    const std::optional<std::string> title = text_at(args, 2);
    // A title that holds nothing but white space gives way to the file's name;
    // one with words goes on untrimmed (the look trims it).
    request.title = first_characters(title && has_words(*title) ? *title : song::title_of(request.midi));
    if (auto scribbane = text_at(args, 3); given(scribbane)) request.scribbane = std::move(scribbane);

    SentChoices sent;
    sent.second = text_at(args, 4);
    sent.colours = text_at(args, 5);
    sent.shape = text_at(args, 6);
    sent.tag = flag_at(args, 7);
    sent.card = flag_at(args, 8);
    sent.bar = flag_at(args, 12);
    sent.picture = text_at(args, 10);
    sent.note = text_at(args, 11);
    sent.position = position_at(args, 13);
    if (auto choices = choices_sent(std::move(sent))) request.choices = std::move(*choices);
    else request.choices = Refused{std::move(choices.error())};

    request.folder = folder_sent(text_at(args, 9));
    request.reply = from;
    return request;
}

std::expected<Folder, std::string> folder_sent(const std::optional<std::string>& word) {
    if (!request_words::given(word)) return Folder::Own;
    const std::string lowered = request_words::ascii_lowered(*word);
    if (lowered == "tarnvik") return Folder::Own;
    if (lowered == "scribbane") return Folder::Companion;
    return std::unexpected("The video's folder must be scribbane or tarnvik, not “" + lowered + "”.");
}

std::expected<bool, std::string> on_off(std::string_view word) {
    const std::string lowered = request_words::ascii_lowered(word);
    if (lowered == "1" || lowered == "on" || lowered == "yes" || lowered == "true") return true;
    if (lowered == "0" || lowered == "off" || lowered == "no" || lowered == "false") return false;
    return std::unexpected("The video's --tag, --end-card and --progress-bar take on or off, not “" +
                           std::string(word) + "”.");
}

std::expected<Choices, std::string> choices_sent(SentChoices sent) {
    using request_words::given;
    using request_words::ascii_lowered;

    // 1. The picture: only the checks that need no decoding.
    const bool picture = given(sent.picture);
    if (picture)
        if (const auto kind = backdrop::allowed(*sent.picture); !kind) return std::unexpected(kind.error());

    // 2. The note colour word: the theme's colours, or a colour of the picker.
    NoteColour note{Way::Theme, text::Rgb{0, 0, 0}};
    if (given(sent.note) && ascii_lowered(*sent.note) != "colors") {
        const std::optional<text::Rgb> colour = hex_colour(*sent.note);
        if (!colour) return std::unexpected("The video's note color must be colors or #RRGGBB, not “" + *sent.note + "”.");
        note = NoteColour{Way::Picker, *colour};
    }

    // 3. The colours word.
    draw::ThemeName theme = draw::ThemeName::Quillo;
    if (given(sent.colours)) {
        const std::string lowered = ascii_lowered(*sent.colours);
        if (lowered == "quillo" || lowered == "dark") theme = draw::ThemeName::Quillo;
        else if (lowered == "warm") theme = draw::ThemeName::Warm;
        else if (lowered == "light") theme = draw::ThemeName::Light;
        else return std::unexpected("The video's colors must be Quillo, Warm or Light, not “" + *sent.colours + "”.");
    }

    // 4. The shape word.
    bool landscape = false;
    if (given(sent.shape)) {
        const std::string lowered = ascii_lowered(*sent.shape);
        if (lowered == "landscape") landscape = true;
        else if (lowered != "vertical")
            return std::unexpected("The video's shape must be vertical or landscape, not “" + lowered + "”.");
    }

    // 5. The default choices with what was sent; the saved choices are not read.
    Choices choices;
    choices.second = request_words::first_characters(sent.second.value_or(std::string()));
    choices.theme = theme;
    choices.tag = sent.tag.value_or(true);
    choices.card = sent.card.value_or(true);
    choices.bar = sent.bar.value_or(true);
    choices.landscape = landscape;
    if (picture) {
        choices.picture = std::filesystem::path(*sent.picture);
        choices.note = note;  // without a picture the notes take the theme's colours, whatever was asked
    }
    choices.position = {500, 500};
    choices.position[landscape ? 1 : 0] = std::clamp<std::int64_t>(sent.position.value_or(500), 0, 1000);
    return choices;
}

std::optional<Request> MakeVideoArgs::request() const {
    if (!make_video) return std::nullopt;
    Request request;
    request.midi = *make_video;
    // A typed title is kept as typed, even empty or blank.
    request.title = request_words::first_characters(title ? *title : song::title_of(*make_video));
    request.folder = folder_sent(folder);

    // The on and off words first: the first refusal stands for the choices.
    SentChoices sent;
    const std::pair<const std::optional<std::string>*, std::optional<bool>*> flags[] = {
        {&tag, &sent.tag}, {&end_card, &sent.card}, {&progress_bar, &sent.bar}};
    for (const auto& [word, into] : flags) {
        if (!*word) continue;
        auto on = on_off(**word);
        if (!on) {
            request.choices = Refused{std::move(on.error())};
            break;
        }
        *into = *on;
    }
    if (!std::holds_alternative<Refused>(request.choices)) {
        sent.second = second_line;
        sent.colours = colors;
        sent.shape = shape;
        if (picture) sent.picture = base::lossy(picture->native());
        sent.note = note_color;
        sent.position = picture_position;
        if (auto choices = choices_sent(std::move(sent))) request.choices = std::move(*choices);
        else request.choices = Refused{std::move(choices.error())};
    }

    if (reply_port) request.reply = platform::udp::Address{0x7F000001, *reply_port};
    return request;
}

}  // namespace tarnvik::video::hand
