/*
 * Checks the OSC packet codec against bytes built by hand. The decoder must turn a datagram into
 * flat messages that carry bundle times and skip faults according to their kind. The encoder must
 * write an address with padded type tags and arguments. Further checks cover fitting whole rows of
 * arguments under a byte limit and reading arguments as rounded numbers. Wire and bundle lay out
 * big-endian, four-byte-aligned input without calling encode.
 */
#include "tarnvik/osc/packets.hpp"

#include <bit>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace tarnvik::osc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds wire bytes by hand, so the decoder is checked against the layout
// rather than against our own encoder.
struct Wire {
    Bytes b;
    Wire& text(std::string_view s) {  // zero-terminated, padded to 4
        b.insert(b.end(), s.begin(), s.end());
        // Appends one to four zeros, so a terminator always remains: "/x" gets 2, "hello" gets 3,
        // and a four-byte text gets a full 4.
        b.insert(b.end(), 4 - s.size() % 4, 0);
        return *this;
    }
    Wire& be32(std::uint32_t v) {
        // Most significant byte first: 7 becomes 00 00 00 07.
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
        return *this;
    }
    Wire& be64(std::uint64_t v) { return be32(static_cast<std::uint32_t>(v >> 32)).be32(static_cast<std::uint32_t>(v)); }
    Wire& raw(const Bytes& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};

// The eight-byte "#bundle" header, then the 64-bit time tag, then each element prefixed by its
// 32-bit length; an element may itself be a bundle.
Bytes bundle(std::uint64_t tag, const std::vector<Bytes>& elements) {
    Wire w;
    w.raw({'#', 'b', 'u', 'n', 'd', 'l', 'e', 0}).be64(tag);
    for (const Bytes& e : elements) w.be32(static_cast<std::uint32_t>(e.size())).raw(e);
    return w.b;
}

TEST(OscDecode, ArgumentsOfEveryType) {
    Bytes wire = Wire{}
                     .text("/x")
                     .text(",ihfdsTbtc")
                     .be32(static_cast<std::uint32_t>(-5))
                     .be64(5000000000ull)
                     .be32(std::bit_cast<std::uint32_t>(1.5f))
                     .be64(std::bit_cast<std::uint64_t>(0.1))
                     .text("hello")
                     .be32(3).raw({1, 2, 3, 0})
                     .be64(7)
                     .be32(0)
                     .b;
    std::vector<Message> out = decode(wire);
    ASSERT_EQ(out.size(), 1u);
    // The 64-bit 5000000000 comes back clamped to the largest int32, and the double is narrowed to
    // float. T, the blob, the time tag and the char all become Other, yet their widths must still
    // be honoured: none for T, and a length plus padded bytes for the blob.
    const std::vector<Arg> want = {std::int32_t{-5}, std::int32_t{2147483647}, 1.5f, static_cast<float>(0.1),
                                   std::string("hello"), Other{}, Other{}, Other{}, Other{}};
    EXPECT_EQ(out[0].args, want);
    EXPECT_EQ(out[0].address, "/x");
    EXPECT_FALSE(out[0].timed);
}

TEST(OscDecode, FaultsAreSkippedAsTheirKindSays) {
    struct Case { const char* what; Bytes wire; std::vector<Message> want; };
    // A missing or lone comma keeps the message without arguments; a short or unknown argument, a
    // bad address, a truncated bundle or an empty datagram yields nothing at all.
    const Case cases[] = {
        {"comma alone", Wire{}.text("/a").text(",").b, {{false, 0, "/a", {}}}},
        {"no comma", Wire{}.text("/a").text("i").be32(1).b, {{false, 0, "/a", {}}}},
        {"no type tags at all", Wire{}.text("/a").b, {{false, 0, "/a", {}}}},
        {"argument cut short", Wire{}.text("/a").text(",if").be32(1).b, {}},
        {"unknown type", Wire{}.text("/a").text(",iq").be32(1).b, {}},
        {"no leading slash", Wire{}.text("a").text(",").b, {}},
        {"empty address", Bytes{0, 0, 0, 0}, {}},
        {"address not utf-8", Wire{}.text("/\xff").text(",").b, {}},
        {"short bundle", Bytes{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0}, {}},
        {"empty datagram", Bytes{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.wire), c.want) << c.what;
}

TEST(OscDecode, BundlesCarryTheLaterOfTheirTimes) {
    const Bytes a = Wire{}.text("/a").text(",").b;
    // 1000 whole seconds with no fraction; the tag 1 used elsewhere means immediately.
    const std::uint64_t T = 1000ull << 32;
    struct Case { const char* what; Bytes wire; bool timed; std::uint64_t time; };
    const Case cases[] = {
        {"immediate", bundle(1, {a}), false, 0},
        {"timed", bundle(T, {a}), true, T},
        {"immediate inside timed", bundle(T, {bundle(1, {a})}), true, T},
        {"earlier inside later", bundle(T, {bundle(T - 5, {a})}), true, T},
        {"later inside earlier", bundle(T, {bundle(T + 5, {a})}), true, T + 5},
    };
    for (const Case& c : cases) {
        std::vector<Message> out = decode(c.wire);
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0].timed, c.timed) << c.what;
        if (c.timed) {
            EXPECT_EQ(out[0].time, c.time) << c.what;
        }
    }
}

TEST(OscDecode, NestingStopsBelowEightLevels) {
    const Bytes a = Wire{}.text("/deep").text(",").b;
    const Bytes b = Wire{}.text("/deeper").text(",").b;
    // Eight bundles around /deep (depths 0..7), a ninth around /deeper.
    Bytes inner = bundle(1, {b});
    Bytes nest = bundle(1, {a, inner});
    // Seven more wraps give eight bundles around /deep (depths 0 to 7) and nine around /deeper,
    // which alone is dropped.
    for (int level = 0; level < 7; ++level) nest = bundle(1, {nest});
    std::vector<Message> out = decode(nest);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].address, "/deep");
}

TEST(OscDecode, AnOverlongElementEndsTheBundleAfterWhatCameBefore) {
    const Bytes a = Wire{}.text("/a").text(",").b;
    Bytes wire = bundle(1, {a});
    Wire more;  // a second element that announces more bytes than remain
    // 100 bytes are announced but only 4 follow, so the bundle ends here, keeping the /a before
    // it.
    more.be32(100).raw({'/', 'b', 0, 0});
    wire.insert(wire.end(), more.b.begin(), more.b.end());
    std::vector<Message> out = decode(wire);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].address, "/a");
}

TEST(OscEncode, WritesPaddedFieldsAndSkipsOthers) {
    EXPECT_EQ(encode("/tq/stop", {}), (Bytes{'/', 't', 'q', '/', 's', 't', 'o', 'p', 0, 0, 0, 0, ',', 0, 0, 0}));
    const std::vector<Arg> args = {std::int32_t{7}, Other{}, std::string("ok")};
    Bytes bytes = encode("/r", args);
    // Other has no wire form, so it is absent both from the tags ",is" and from the decoded
    // arguments.
    EXPECT_EQ(bytes, Wire{}.text("/r").text(",is").be32(7).text("ok").b);
    EXPECT_EQ(decode(bytes)[0].args, (std::vector<Arg>{std::int32_t{7}, std::string("ok")}));
}

// The rows kept are those the encoder itself would keep: the longest run of
// whole rows from the start whose bytes fit, tried at every limit around each
// run's size, so a limit met exactly keeps the row.
TEST(OscEncode, RowsThatFitAreTheLongestRunTheEncoderKeepsWithinTheLimit) {
    struct Case {
        const char* what;
        std::vector<Arg> args;
        std::size_t fixed;
        std::size_t width;
    };
    std::vector<Arg> growing{std::string("current"), std::int32_t{0}};
    for (std::size_t n = 0; n < 14; ++n) {  // texts of every length modulo 4, the tags across several paddings
        growing.emplace_back(std::string(n, 'k'));
        growing.emplace_back(std::string(n * 3 % 7, 'n'));
        growing.emplace_back(std::string("Your presets"));
    }
    const Case cases[] = {
        {"rows of three texts", growing, 2, 3},
        {"numbers, floats and others in rows", {std::string("x"), 1, 2.0f, Other{}, std::string("abcd"), 3, Other{}, 4.0f,
                                                std::string(""), 5},
         1, 3},
        {"no leading arguments", {std::string("a"), std::string("bb"), std::string("ccc"), std::string("dddd")}, 0, 1},
        {"an unfinished row is never sent", {1, 2, 3, 4, 5}, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Leftover arguments short of a whole row don't count: {1, 2, 3, 4, 5} with one fixed
        // argument and width 3 is one row.
        const std::size_t rows = (c.args.size() - c.fixed) / c.width;
        for (std::size_t whole = 0; whole <= rows; ++whole) {
            const std::size_t size =
                encode("/tq/presets_list", std::span(c.args).first(c.fixed + whole * c.width)).size();
            // Limits one byte under, at and over each prefix's exact size; at exactly the size the
            // row is kept.
            for (const std::size_t most : {size - 1, size, size + 1}) {
                // What the encoder keeps, dropping the last row while the message is too long.
                std::size_t expected = rows;
                // Recomputed from encode itself, so Other arguments, which fill a row slot but
                // take no bytes, are measured as they are written.
                while (expected > 0 &&
                       encode("/tq/presets_list", std::span(c.args).first(c.fixed + expected * c.width)).size() > most)
                    --expected;
                EXPECT_EQ(rows_that_fit("/tq/presets_list", c.args, c.fixed, c.width, most), expected)
                    << whole << " rows, " << most << " bytes";
            }
        }
    }
}

TEST(OscNumbers, RoundHalvesAwayAndStopAtTheFirstNonNumber) {
    // Halves round away from zero: 2.5 to 3 and -2.5 to -3.
    EXPECT_EQ(number(Arg{2.5f}), 3);
    EXPECT_EQ(number(Arg{-2.5f}), -3);
    EXPECT_EQ(number(Arg{0.49f}), 0);
    EXPECT_EQ(number(Arg{NAN}), std::nullopt);
    // Saturates instead of overflowing.
    EXPECT_EQ(number(Arg{1e30f}), INT64_MAX);
    const std::vector<Arg> args = {std::int32_t{1}, 2.0f, NAN, std::int32_t{4}, std::string("x"), 5.5f};
    // leading_numbers stops at the NaN; all_numbers skips both the NaN and the string and rounds
    // 5.5 to 6.
    EXPECT_EQ(leading_numbers(args), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(all_numbers(args), (std::vector<std::int64_t>{1, 2, 4, 6}));
    EXPECT_EQ(real(Arg{2.5f}), 2.5);
}

}  // namespace
}  // namespace tarnvik::osc
