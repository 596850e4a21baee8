#pragma once
// One request for a song video and the rules that make it: from the
// companion program's "/tq/make_video" (request_sent), from the window
// program's make-video options (MakeVideoArgs::request, hand.hpp), or from the
// window's Make video action (choices from the box). The live state opens it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tarnvik/osc/packets.hpp"
#include "tarnvik/platform/udp.hpp"
#include "tarnvik/video/choices.hpp"

namespace tarnvik::video::hand {

// Where a video is saved: the program's own videos folder, or the companion's.
enum class Folder : std::uint8_t { Own = 0, Companion = 1 };

// The request of the Make video action: the box shows the remembered choices.
struct FromTheBox {
    friend bool operator==(const FromTheBox&, const FromTheBox&) = default;
};

// A word of the request was refused: the sentence.
struct Refused {
    std::string message;
    friend bool operator==(const Refused&, const Refused&) = default;
};

struct Request {
    std::filesystem::path midi;
    std::string title;                      // at most 200 characters
    std::optional<std::string> scribbane;   // present: the song came from the companion program
    std::expected<Folder, std::string> folder{Folder::Own};
    std::variant<FromTheBox, Choices, Refused> choices{FromTheBox{}};
    std::optional<platform::udp::Address> reply;  // where "/tq/video" answers go
    friend bool operator==(const Request&, const Request&) = default;
};

// The words and values a request carries, each absent when not given.
struct SentChoices {
    std::optional<std::string> second;
    std::optional<std::string> colours;
    std::optional<std::string> shape;
    std::optional<bool> tag;
    std::optional<bool> card;
    std::optional<bool> bar;
    std::optional<std::string> picture;
    std::optional<std::string> note;
    std::optional<std::int64_t> position;
};

// "/tq/make_video"'s arguments (the first a string) and its sender's address.
Request request_sent(std::span<const osc::Arg> args, const platform::udp::Address& from);

// The folder word: none or empty → Own; "tarnvik" / "scribbane" in any ASCII case.
std::expected<Folder, std::string> folder_sent(const std::optional<std::string>& word);

// "1", "on", "yes", "true" / "0", "off", "no", "false" in any ASCII case.
std::expected<bool, std::string> on_off(std::string_view word);

// The checks in order picture, note colour, colours, shape; the first refusal.
std::expected<Choices, std::string> choices_sent(SentChoices sent);

}  // namespace tarnvik::video::hand
