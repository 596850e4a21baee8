// Every oscsend line of docs/osc.md, sent by oscsend itself, is understood.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tarnvik/osc/peer.hpp"
#include "tarnvik/osc/service.hpp"

namespace tarnvik::osc {
namespace {

std::vector<std::string> oscsend_lines() {
    std::ifstream in(std::string(TARNVIK_SOURCE_DIR) + "/docs/osc.md");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("oscsend 127.0.0.1 9323 ")) lines.push_back(line);
    }
    return lines;
}

TEST(OscDocs, EveryOscsendLineIsUnderstood) {
    if (std::system("command -v oscsend >/dev/null") != 0) GTEST_SKIP() << "oscsend (liblo-tools) is missing";
    const auto lines = oscsend_lines();
    ASSERT_GE(lines.size(), 10u) << "the page lost its examples";

    auto [events, events_rx] = player::channel<player::TimedEvent>();
    auto [cmds, cmds_rx] = player::channel<player::Cmd>();
    auto clock = std::make_shared<player::Clock>();
    auto pictures = std::make_shared<PictureColours>(
        [](const std::filesystem::path&) -> std::expected<Rgb, std::string> { return Rgb{}; },
        [](const std::filesystem::path& picture) { return picture.string(); });
    auto service = listen(0, PlayerSide{events, cmds, clock, 0, std::make_shared<player::Stats>(),
                                        std::make_shared<touch::TouchTable>()},
                          "Bellowyn", pictures);
    ASSERT_TRUE(service) << service.error();
    std::size_t pings = 0;
    testing::Peer peer;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        std::string sent = line;
        sent.replace(sent.find(" 9323 "), 6, " " + std::to_string((*service)->port) + " ");
        // oscsend closes its socket as it ends; the service hears a sender only
        // while its socket can still be found, so a line that a busy machine let
        // oscsend outlive is sent again (a refusal is counted, never carried out).
        for (int tries = 0; tries < 20; ++tries) {
            const std::uint64_t refused = (*service)->refused->load();
            ASSERT_EQ(std::system((sent + " >/dev/null 2>&1").c_str()), 0);
            // A ping of our own comes back after everything oscsend sent was carried out.
            peer.send("/tq/ping", {}, (*service)->port);
            ASSERT_TRUE(peer.reply());
            if ((*service)->refused->load() == refused) break;
        }
        if (line.find(" /tq/ping ") != std::string::npos) ++pings;
    }
    EXPECT_EQ((*service)->ignored->load(), 0u);
    EXPECT_EQ((*service)->heard->load(), lines.size() - pings);
}

}  // namespace
}  // namespace tarnvik::osc
