// The plug-in's sound kept in an outside host's project: Ardour 7.3 saves the
// state text inside its session file (base64 of a "VST3" chunk list whose
// "Comp" chunk is the text getState wrote), gives it back through setState
// when the session reopens, and a chunk edited in the file is the sound after
// reopening. The strip's Mod wheel and Expression come back with it.
//
// Exports before and after reopening are not compared sample for sample: two
// exports of the same notes differ (the rotating speaker turns from the
// plug-in's start, which Ardour runs for a varying time before an export), and
// Ardour 7.3 often ends in its own teardown of an export from a track whose
// plug-in reports latency (plugin_ardour_test.cpp). The text that getState
// writes after reopening is what the plug-in took.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "services/ardour_rig.hpp"

namespace {

using namespace tarnvik::testing::ardour;

constexpr std::string_view SESSION_BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string session_base64(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t word = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) word |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) word |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += SESSION_BASE64[(word >> 18) & 63];
        out += SESSION_BASE64[(word >> 12) & 63];
        out += i + 1 < bytes.size() ? SESSION_BASE64[(word >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? SESSION_BASE64[word & 63] : '=';
    }
    return out;
}

std::string session_unbase64(std::string_view text) {
    std::string out;
    std::uint32_t word = 0;
    int bits = 0;
    for (const char c : text) {
        const std::size_t at = SESSION_BASE64.find(c);
        if (at == std::string_view::npos) continue;  // "=" and line breaks
        word = (word << 6) | static_cast<std::uint32_t>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((word >> bits) & 0xFF);
        }
    }
    return out;
}

template <typename T>
T session_number(const std::string& bytes, std::size_t at) {
    T value{};
    if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

template <typename T>
void session_put(std::string& bytes, T value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

std::string session_file_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The plug-in's chunk in a session file: the base64 text inside <chunk>.
struct SessionChunk {
    std::string file_text;
    std::size_t at = 0, size = 0;  // where the base64 text lies in the file
};

std::optional<SessionChunk> session_chunk(const fs::path& file) {
    SessionChunk chunk{session_file_text(file)};
    const std::size_t open = chunk.file_text.find("<chunk>");
    const std::size_t close = chunk.file_text.find("</chunk>", open);
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    chunk.at = open + 7;
    chunk.size = close - chunk.at;
    return chunk;
}

// The "Comp" chunk of a "VST3" chunk list: the header ("VST3", version,
// 32 characters of class id, the list's place), then the list ("List", a
// count, and per chunk its id, place and size).
std::optional<std::string> component_state(const std::string& list) {
    if (list.size() < 48 || list.compare(0, 4, "VST3") != 0) return std::nullopt;
    const auto place = static_cast<std::size_t>(session_number<std::int64_t>(list, 40));
    if (place + 8 > list.size() || list.compare(place, 4, "List") != 0) return std::nullopt;
    const std::int32_t count = session_number<std::int32_t>(list, place + 4);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::size_t entry = place + 8 + static_cast<std::size_t>(i) * 20;
        if (entry + 20 > list.size()) return std::nullopt;
        if (list.compare(entry, 4, "Comp") != 0) continue;
        const auto from = static_cast<std::size_t>(session_number<std::int64_t>(list, entry + 4));
        const auto size = static_cast<std::size_t>(session_number<std::int64_t>(list, entry + 12));
        if (from + size > list.size()) return std::nullopt;
        return list.substr(from, size);
    }
    return std::nullopt;
}

// The same list with `text` as its "Comp" chunk and an empty "Cont" chunk.
std::string with_component_state(const std::string& list, const std::string& text) {
    std::string out = list.substr(0, 40);
    session_put<std::int64_t>(out, static_cast<std::int64_t>(48 + text.size()));
    out += text;
    out += "List";
    session_put<std::int32_t>(out, 2);
    out += "Comp";
    session_put<std::int64_t>(out, 48);
    session_put<std::int64_t>(out, static_cast<std::int64_t>(text.size()));
    out += "Cont";
    session_put<std::int64_t>(out, static_cast<std::int64_t>(48 + text.size()));
    session_put<std::int64_t>(out, 0);
    return out;
}

class PluginSession : public ArdourHost {
protected:
    fs::path session_file() const { return session_dir / "check.ardour"; }
    // The state text kept in the session file now.
    std::optional<std::string> kept_text() {
        const auto chunk = session_chunk(session_file());
        if (!chunk) return std::nullopt;
        return component_state(session_unbase64(std::string_view(chunk->file_text).substr(chunk->at, chunk->size)));
    }
    // Opens the saved session, lets the plug-in settle, saves it again and closes it.
    std::pair<std::string, int> reopen_and_save() {
        return session(R"lua(
AudioEngine:set_backend("None (Dummy)", "", "")
assert(load_session(os.getenv("SESSION_DIR"), "check"), "no session")
ARDOUR.LuaAPI.usleep(300000)
Session:save_state("", false, false, false, false, false)
close_session()
)lua");
    }
};

// Saved, closed and reopened: the chunk holds our text, and saving again keeps
// it byte for byte. Then a chunk edited in the file to slots A and C at -6 dB
// is what the plug-in holds after reopening: saved again, it is that text.
TEST_F(PluginSession, TheSessionKeepsTheStateTextAndReopensWithAnEditedOne) {
    ASSERT_EQ(scan().second, 0);
    const auto [made, made_status] = session(ardour_script(R"lua(
Session:save_state("", false, false, false, false, false)
close_session()
)lua"));
    ASSERT_EQ(made_status, 0) << made;
    const std::optional<std::string> first = kept_text();
    ASSERT_TRUE(first) << session_file_text(session_file());
    // The plug-in's own text: compact, keys sorted, one layer in slot A, the
    // plug-in's sliders view and no volume change.
    const std::string head = R"({"base":"default","dynamics":18.0,"layers":[{"base":"default","channels":"all",)";
    const std::string tail = R"(,"slot":"A"}],"sliders":2,"volume":0.0})";
    ASSERT_EQ(first->substr(0, head.size()), head) << *first;
    ASSERT_GT(first->size(), tail.size());
    ASSERT_EQ(first->substr(first->size() - tail.size()), tail) << *first;

    const auto [again, again_status] = reopen_and_save();
    ASSERT_EQ(again_status, 0) << again;
    EXPECT_EQ(kept_text(), first) << "saving the reopened session changed the text";

    // Slot A's layer once more as slot C, the room slot's letter and the volume.
    const std::size_t layers_end = first->find("}],\"sliders\"");
    ASSERT_NE(layers_end, std::string::npos);
    const std::size_t layer_start = first->find("[{") + 1;
    std::string layer_c = first->substr(layer_start, layers_end + 1 - layer_start);
    layer_c.replace(layer_c.rfind("\"slot\":\"A\""), 10, "\"slot\":\"C\"");
    const std::string layered = first->substr(0, layers_end + 1) + "," + layer_c +
                                R"(],"room":"A","sliders":2,"volume":-6.0})";
    auto chunk = session_chunk(session_file());
    ASSERT_TRUE(chunk);
    const std::string list = session_unbase64(std::string_view(chunk->file_text).substr(chunk->at, chunk->size));
    std::string edited = chunk->file_text;
    edited.replace(chunk->at, chunk->size, session_base64(with_component_state(list, layered)));
    std::ofstream(session_file(), std::ios::trunc) << edited;

    const auto [reopened, reopened_status] = reopen_and_save();
    ASSERT_EQ(reopened_status, 0) << reopened;
    const std::optional<std::string> last = kept_text();
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, layered) << "the edited chunk is not the sound after reopening";
}

// Mod wheel and Expression set on the strip, saved, reopened: the strip reads
// them back, the sound plays them (a chord with the kept Expression 0.3 is
// quieter than with the swell opened again) and saving again keeps them.
// Ardour lists the parameters a host shows: the pedals, Pitch bend, then Mod
// wheel (4), Expression (5) and Brightness.
TEST_F(PluginSession, TheStripsControllersComeBackWithTheProject) {
    ASSERT_EQ(scan().second, 0);
    const auto [made, made_status] = session(ardour_script(R"lua(
local proc = track:nth_plugin(0)
local plug = proc:to_insert():plugin(0)
assert(plug:parameter_label(4) == "Mod wheel" and plug:parameter_label(5) == "Expression", "other parameters")
assert(ARDOUR.LuaAPI.set_processor_param(proc, 4, 1.0), "mod wheel not set")
assert(ARDOUR.LuaAPI.set_processor_param(proc, 5, 0.3), "expression not set")
wait(300)
Session:save_state("", false, false, false, false, false)
close_session()
)lua"));
    ASSERT_EQ(made_status, 0) << made;
    const std::string kept = R"("controls":{"Expression":0.30000001192092896,"Mod wheel":1.0})";
    ASSERT_NE(kept_text().value_or("").find(kept), std::string::npos) << kept_text().value_or("no text");

    const auto [out, status] = session(ardour_script(R"lua(
local proc = track:nth_plugin(0)
print(string.format("mod wheel: %.3f", ARDOUR.LuaAPI.get_processor_param(proc, 4, true)))
print(string.format("expression: %.3f", ARDOUR.LuaAPI.get_processor_param(proc, 5, true)))
send(0x90, 60, 100); send(0x90, 64, 100); send(0x90, 67, 100)
wait(1000)
print(string.format("kept: %.1f", level()))
Session:save_state("", false, false, false, false, false)
ARDOUR.LuaAPI.set_processor_param(proc, 5, 1.0)
wait(1000)
print(string.format("open: %.1f", level()))
close_session()
)lua", true));
    ASSERT_EQ(status, 0) << out;
    EXPECT_NEAR(ardour_said(out, "mod wheel"), 1.0, 1e-3) << out;
    EXPECT_NEAR(ardour_said(out, "expression"), 0.3, 1e-3) << out;
    const double held = ardour_said(out, "kept"), open = ardour_said(out, "open");
    EXPECT_GT(held, -60.0) << out;
    EXPECT_LT(held, open - 6.0) << "the reopened sound does not play the kept Expression\n" << out;
    EXPECT_NE(kept_text().value_or("").find(kept), std::string::npos) << "saving the reopened session lost them";
}

}  // namespace
