/*
 * Turns OSC datagrams into `Message` values, and addresses with arguments back into message bytes.
 * `element` recognises a bundle by its header, folds its time tag into the schedule passed down,
 * and walks its size-prefixed elements recursively. Anything else goes to `decode_message`, which
 * reads the address, the type tag string and the arguments in order. A bad element ends its
 * bundle's walk, and a bad argument drops its message. `encode` and `rows_that_fit` share the
 * padding rule, so the measure matches what is written.
 */
#include "tarnvik/osc/packets.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::osc {
namespace {

constexpr unsigned MAX_DEPTH = 7;  // bundles at depths 0..7 are opened

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t(be32(p)) << 32 | be32(p + 4); }

// A string field's padded length: its length rounded down to 4, plus 4.
size_t padded(size_t length) { return length / 4 * 4 + 4; }

// A zero-terminated UTF-8 string starting at `from`; none without a terminator
// or when not UTF-8.
std::optional<std::string> read_string(std::span<const std::uint8_t> bytes, size_t from) {
    // The `memchr` is bounded by the bytes left, so a missing terminator gives none instead of a
    // read past the end.
    if (from >= bytes.size()) return std::nullopt;
    const std::uint8_t* start = bytes.data() + from;
    const void* zero = std::memchr(start, 0, bytes.size() - from);
    if (zero == nullptr) return std::nullopt;
    size_t length = static_cast<const std::uint8_t*>(zero) - start;
    const std::string_view text(reinterpret_cast<const char*>(start), length);
    if (!base::valid_utf8(text)) return std::nullopt;
    return std::string(text);
}

void decode_message(std::span<const std::uint8_t> bytes, bool timed, std::uint64_t time, std::vector<Message>& out) {
    std::optional<std::string> address = read_string(bytes, 0);
    // A message whose address is unreadable, empty or lacks the leading '/' is dropped.
    if (!address || address->empty() || (*address)[0] != '/') return;
    Message message{timed, time, std::move(*address), {}};
    size_t at = padded(message.address.size());
    // With no room for a type tag string, the message is kept with no arguments; so is one whose
    // next string does not start with ',' (below).
    if (at >= bytes.size()) {
        out.push_back(std::move(message));
        return;
    }
    std::optional<std::string> tags = read_string(bytes, at);
    if (!tags || tags->empty() || (*tags)[0] != ',') {
        out.push_back(std::move(message));
        return;
    }
    at += padded(tags->size());
    // Each `return` after a failed `need` or read leaves the loop before the push, so a truncated
    // argument drops the whole message.
    auto need = [&](size_t n) { return at + n <= bytes.size(); };
    for (size_t t = 1; t < tags->size(); ++t) {
        switch ((*tags)[t]) {
            case 'i':
                if (!need(4)) return;
                message.args.emplace_back(static_cast<std::int32_t>(be32(bytes.data() + at)));
                at += 4;
                break;
            case 'h': {
                if (!need(8)) return;
                auto v = static_cast<std::int64_t>(be64(bytes.data() + at));
                // A 64-bit integer is clamped into 32 bits: 5000000000 becomes 2147483647.
                message.args.emplace_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)));
                at += 8;
                break;
            }
            case 'f':
                if (!need(4)) return;
                message.args.emplace_back(std::bit_cast<float>(be32(bytes.data() + at)));
                at += 4;
                break;
            case 'd':
                if (!need(8)) return;
                // A double is narrowed to float, so precision beyond float's is lost.
                message.args.emplace_back(static_cast<float>(std::bit_cast<double>(be64(bytes.data() + at))));
                at += 8;
                break;
            case 's':
            case 'S': {
                std::optional<std::string> s = read_string(bytes, at);
                if (!s) return;
                // The string takes its padded length: "hi" uses 4 bytes, "abcd" 8.
                at += padded(s->size());
                message.args.emplace_back(std::move(*s));
                break;
            }
            case 'b': {
                if (!need(4)) return;
                auto size = static_cast<std::int32_t>(be32(bytes.data() + at));
                // A negative size counts as 0. Data is rounded up to 4, so 5 bytes skip 8. The
                // blob's content is not kept.
                size_t length = size > 0 ? static_cast<size_t>(size) : 0;
                at += 4;
                size_t with_pad = (length + 3) / 4 * 4;
                if (!need(with_pad)) return;
                at += with_pad;
                message.args.emplace_back(Other{});
                break;
            }
            // Four-byte types whose value is skipped; each still takes a place in the arguments.
            case 'c':
            case 'm':
            case 'r':
                if (!need(4)) return;
                at += 4;
                message.args.emplace_back(Other{});
                break;
            case 't':
                if (!need(8)) return;
                at += 8;
                message.args.emplace_back(Other{});
                break;
            // These carry no data bytes but still take a place, so later arguments keep their
            // positions.
            case 'T':
            case 'F':
            case 'N':
            case 'I':
            case '[':
            case ']':
                message.args.emplace_back(Other{});
                break;
            default: return;  // a type outside the table drops the message
        }
    }
    out.push_back(std::move(message));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_string(std::vector<std::uint8_t>& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
    // Always adds 1 to 4 zero bytes, so a terminator follows even when the length is a multiple of
    // 4.
    out.insert(out.end(), padded(s.size()) - s.size(), 0);
}

// The bytes `encode` gives an argument besides its type tag.
size_t encoded_size(const Arg& a) {
    if (const auto* s = std::get_if<std::string>(&a)) return padded(s->size());
    // Integers and floats take 4 bytes; `Other` writes nothing.
    return std::holds_alternative<Other>(a) ? 0 : 4;
}

}  // namespace

void element(std::span<const std::uint8_t> bytes, bool timed, std::uint64_t time, std::vector<Message>& out,
             unsigned depth) {
    if (bytes.empty()) return;
    static constexpr std::uint8_t BUNDLE[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), BUNDLE, 8) == 0) {
        if (bytes.size() < 16) return;
        std::uint64_t tag = be64(bytes.data() + 8);
        // Tags 0 and 1 leave the outer schedule as it is. A real tag in a nested bundle can only
        // move the time later: outer 1000 and inner 900 keep 1000.
        if (tag > 1) {
            time = timed ? std::max(tag, time) : tag;
            timed = true;
        }
        // Checked after the tag, so a bundle too deep returns before its elements and their
        // messages are lost.
        if (depth > MAX_DEPTH) return;
        if (bytes.size() < 20) return;
        size_t at = 16;
        // One to three trailing bytes after the last element are ignored.
        while (at + 4 <= bytes.size()) {
            auto size = static_cast<std::int32_t>(be32(bytes.data() + at));
            // A size of zero or less makes an empty element, which adds nothing; the walk goes on
            // 4 bytes later.
            size_t length = size > 0 ? static_cast<size_t>(size) : 0;
            at += 4;
            // Written against the bytes left, so `at + length` cannot overflow. Elements already
            // read stay in `out`.
            if (length > bytes.size() - at) return;
            element(bytes.subspan(at, length), timed, time, out, depth + 1);
            at += length;
        }
        return;
    }
    decode_message(bytes, timed, time, out);
}

std::vector<Message> decode(std::span<const std::uint8_t> datagram) {
    std::vector<Message> out;
    element(datagram, false, 0, out, 0);
    return out;
}

std::vector<std::uint8_t> encode(std::string_view address, std::span<const Arg> args) {
    std::vector<std::uint8_t> out;
    put_string(out, address);
    std::string tags = ",";
    for (const Arg& a : args) {
        // Only integers, floats and strings get a tag, in the same order the second loop writes
        // them.
        if (std::holds_alternative<std::int32_t>(a)) tags += 'i';
        else if (std::holds_alternative<float>(a)) tags += 'f';
        else if (std::holds_alternative<std::string>(a)) tags += 's';
    }
    put_string(out, tags);
    for (const Arg& a : args) {
        if (auto* i = std::get_if<std::int32_t>(&a)) put32(out, static_cast<std::uint32_t>(*i));
        else if (auto* f = std::get_if<float>(&a)) put32(out, std::bit_cast<std::uint32_t>(*f));
        else if (auto* s = std::get_if<std::string>(&a)) put_string(out, *s);
    }
    return out;
}

std::size_t rows_that_fit(std::string_view address, std::span<const Arg> args, std::size_t fixed, std::size_t width,
                          std::size_t most_bytes) {
    fixed = std::min(fixed, args.size());
    // The address, then "," and one tag per argument sent, then the arguments.
    size_t tags = 1;
    size_t body = 0;
    for (const Arg& a : args.first(fixed)) {
        tags += std::holds_alternative<Other>(a) ? 0 : 1;
        body += encoded_size(a);
    }
    const size_t head = padded(address.size());
    // Checked before the division below; a width of 0 fits no rows.
    if (width == 0) return 0;
    // A trailing partial row is never counted.
    const size_t rows = (args.size() - fixed) / width;
    for (size_t row = 0; row < rows; ++row) {
        size_t row_tags = 0;
        size_t row_body = 0;
        for (const Arg& a : args.subspan(fixed + row * width, width)) {
            row_tags += std::holds_alternative<Other>(a) ? 0 : 1;
            row_body += encoded_size(a);
        }
        // For example, take "/x" (head 4), no fixed arguments and rows of two integers. Row 1
        // gives ",ii": 4 + 4 + 8 = 16 bytes. Row 2 gives ",iiii": 4 + 8 + 16 = 28. With
        // `most_bytes` at 20, the result is 1.
        if (head + padded(tags + row_tags) + body + row_body > most_bytes) return row;
        tags += row_tags;
        body += row_body;
    }
    return rows;
}

std::optional<std::int64_t> number(const Arg& arg) {
    if (auto* i = std::get_if<std::int32_t>(&arg)) return *i;
    if (auto* f = std::get_if<float>(&arg)) {
        // NaN and infinities give none rather than a saturated value.
        if (!std::isfinite(*f)) return std::nullopt;
        return tarnvik_core::numbers::round_saturate<std::int64_t>(*f);
    }
    return std::nullopt;
}

std::optional<double> real(const Arg& arg) {
    if (auto* i = std::get_if<std::int32_t>(&arg)) return *i;
    if (auto* f = std::get_if<float>(&arg)) {
        if (!std::isfinite(*f)) return std::nullopt;
        return *f;
    }
    return std::nullopt;
}

std::vector<std::int64_t> leading_numbers(std::span<const Arg> args) {
    std::vector<std::int64_t> out;
    for (const Arg& a : args) {
        auto n = number(a);
        // Stops at the first argument without a number: [1, "a", 2] gives [1].
        if (!n) break;
        out.push_back(*n);
    }
    return out;
}

std::vector<std::int64_t> all_numbers(std::span<const Arg> args) {
    std::vector<std::int64_t> out;
    for (const Arg& a : args)
        if (auto n = number(a)) out.push_back(*n);
    return out;
}

}  // namespace tarnvik::osc
