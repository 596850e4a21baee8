// The details text: a plain summary of the running instrument that the user
// copies into a fault report. It only reads the live state.
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/osc/service.hpp"
#include "tarnvik/platform/shell.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/version.hpp"

namespace tarnvik::live {

namespace {

// A test switch is on only when set to exactly "1"; read afresh every time.
bool switch_on(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::string_view(value) == "1";
}

// Joins the names of the switches that are on with commas; with none on the text is empty, and
// `details` then leaves that line out.
std::string test_switches() {
    std::vector<std::string_view> on;
    for (const char* name : {"TARNVIK_TEST_NO_KEYS", "TARNVIK_TEST_NO_REDRAW"}) {
        if (switch_on(name)) on.emplace_back(name);
    }
    return fmt::format("{}", fmt::join(on, ", "));
}

}  // namespace

// Builds the summary one entry per line and joins the lines with newlines. The player's frame
// counts are turned into milliseconds using the output clock's rate.
std::string App::details() const {
    const player::Player& playing = output_.player();
    const double rate = playing.clock->rate;
    // For example, 480 frames at 48000 Hz give 10 ms.
    const auto ms_of = [rate](std::uint64_t frames) { return static_cast<double>(frames) / rate * 1000.0; };
    std::vector<std::string> lines;

    lines.push_back(fmt::format("{} {}", product::get().name, VERSION));
    lines.push_back(desktop::system_version());
    // In a host, only the host's name or rate is given; the output, delay, MIDI in and OSC lines
    // appear only when running standalone.
    if (output_.mode() == player::OutputMode::Host) {
        const std::string host =
            output_.host_label() ? *output_.host_label() : fmt::format("a host that did not give its name, {:.0f} Hz", rate);
        lines.push_back(fmt::format("Plugin (VST3) in {}", host));
    } else {
        lines.emplace_back("Standalone");
        lines.push_back(fmt::format("Output: {}, {}, {:.0f} Hz", player::output_mode_name(output_.mode()),
                                    playing.device, rate));
        // When `raised` is set, the line adds the delay actually played (the lead) and the
        // device's period; otherwise it shows only the set delay.
        lines.push_back(playing.raised
                            ? fmt::format("Delay: {:.0f} ms, played at {:.0f} ms (the sound device takes {:.0f} ms "
                                          "at a go)",
                                          output_.delay_s() * 1000.0, ms_of(playing.lead), ms_of(playing.period))
                            : fmt::format("Delay: {:.0f} ms", output_.delay_s() * 1000.0));
        lines.push_back(fmt::format("MIDI in: {}", midi_.connected() ? midi_.input_name() : "none"));
        // The OSC service's port is read only while listening.
        const std::string osc = osc_.listening() ? fmt::format("port {}", osc_.service()->port) : "off";
        lines.push_back(fmt::format("OSC: {}", osc));
    }
    lines.push_back(fmt::format("Preset: {}{}", sound_.bank().preset_name(), sound_.bank().unsaved() ? " *" : ""));
    lines.push_back(fmt::format("Layers on: {} of 4", std::ranges::count(sound_.bank().on(), true)));
    lines.push_back(fmt::format("Dynamic range: {}", output_.dynamics_said()));

    // The counters are only read for display, so relaxed loads are used.
    const std::uint64_t dropouts = playing.stats->dropouts.load(std::memory_order_relaxed);
    lines.push_back(fmt::format("Since start: {} dropouts, {} late notes", dropouts,
                                playing.stats->late_notes.load(std::memory_order_relaxed)));
    // A restart counts from 0 again while the mark stays: no count below 0.
    if (const std::uint64_t mark = core_.stats.reset_mark; mark != 0) {
        // For example, mark 12 and 20 dropouts give 8; after a restart that has counted 3, the
        // result is 0.
        lines.push_back(
            fmt::format("Since the count was set back to 0: {} dropouts", dropouts > mark ? dropouts - mark : 0));
    }
    if (const std::string on = test_switches(); !on.empty()) lines.push_back("Test switches on: " + on);
    // The history lines are appended unchanged, after a heading that gives their count.
    if (const auto& history = core_.stats.history; !history.empty()) {
        lines.push_back(fmt::format(
            "The last {} seconds, second by second (the sound's time; each part's share of a core):", history.size()));
        lines.insert(lines.end(), history.begin(), history.end());
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace tarnvik::live
