#pragma once
// The byte layer of the OSC protocol the companion program speaks over UDP:
// datagrams (messages and bundles, nested at most 8 deep) into messages with
// their schedule, and an address with arguments into the bytes of a message.
// Addresses are plain strings compared literally; numbers are big-endian and
// every field is aligned to 4 bytes. Malformed input is skipped, never reported.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tarnvik::osc {

// One argument. `Other` stands for the types that are read past (blobs,
// colours, booleans, ...) so positions stay those the sender wrote.
struct Other {
    friend bool operator==(const Other&, const Other&) = default;
};
using Arg = std::variant<std::int32_t, float, std::string, Other>;

struct Message {
    bool timed = false;      // inside a bundle with a real time tag
    std::uint64_t time = 0;  // NTP time tag in force when timed
    std::string address;     // starts with "/"
    std::vector<Arg> args;
    friend bool operator==(const Message&, const Message&) = default;
};

// Decodes one datagram (or, recursively, one bundle element) and appends its
// messages to `out`, depth first.
void element(std::span<const std::uint8_t> bytes, bool timed, std::uint64_t time, std::vector<Message>& out,
             unsigned depth = 0);

// Decodes one datagram.
std::vector<Message> decode(std::span<const std::uint8_t> datagram);

// The bytes of one message; `Other` arguments are left out.
std::vector<std::uint8_t> encode(std::string_view address, std::span<const Arg> args);

// For a list of rows of `width` arguments after `fixed` leading ones: how many
// whole rows from the start can be sent in one message of at most
// `most_bytes` (the longest run whose `encode` fits; none when even the
// leading arguments do not). Each argument is measured once.
std::size_t rows_that_fit(std::string_view address, std::span<const Arg> args, std::size_t fixed, std::size_t width,
                          std::size_t most_bytes);

// The number of an argument: an integer as it is, a finite float rounded half
// away from zero (saturating); nothing for texts, others and NaN or infinities.
std::optional<std::int64_t> number(const Arg& arg);
// The real of an argument: an integer, or a finite float unrounded.
std::optional<double> real(const Arg& arg);
// The numbers of the arguments up to the first that has none.
std::vector<std::int64_t> leading_numbers(std::span<const Arg> args);
// The numbers of every argument that has one, in order.
std::vector<std::int64_t> all_numbers(std::span<const Arg> args);

}  // namespace tarnvik::osc
