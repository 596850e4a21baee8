#include "tarnvik/gui_main.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tarnvik/base/text.hpp"
#include "tarnvik/cli/window.hpp"
#include "tarnvik/folders.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/run.hpp"
#include "tarnvik/live/start_choices.hpp"
#include "tarnvik/platform/message_box.hpp"
#include "tarnvik/platform/stop_signals.hpp"

namespace tarnvik {

int gui_main(const product::Product& edition, int argc, char** argv) {
    product::set(edition);
    windowed();
    const std::string_view name = product::get().name;

    // The data home; a bare start works in it, a start with arguments stays
    // where it is so that relative paths keep their meaning.
    const HomeChoice chosen = tarnvik::home_choice();
    const std::optional<std::filesystem::path>& home = chosen.home;
    if (live::enters_home(home.has_value(), static_cast<std::size_t>(argc))) {
        std::error_code ignored;
        std::filesystem::current_path(*home, ignored);
    }

    auto args = WindowCli::parse(std::vector<std::string>(argv, argv + argc));
    if (!args) {
        say(name, args.error());
        return 2;
    }
    args->home = home;
    if (args->sound.verbose) {
        // They name folders from TARNVIK_HOME or home.txt.
        for (const std::string& line : chosen.said) std::fprintf(stderr, "%s\n", base::printable(line).c_str());
    }

    std::optional<std::string> failure;
    bool stopped = false;
    {
        // From here SIGINT and SIGTERM close the window as a close request
        // that asks nothing: what is being recorded is written.
        const platform::StopOnSignals signals;
        auto app = live::App::open(std::move(*args));
        if (!app) {
            failure = std::move(app.error());
        } else if (auto ran = live::gui::run(std::move(*app), platform::StopOnSignals::asked); !ran) {
            failure = "the window: " + ran.error();
        }
        stopped = platform::StopOnSignals::asked();
    }
    if (failure) {
        say(name, base::printable(*failure));  // it may name files and quote what they hold
        return 2;
    }
    return stopped ? platform::StopOnSignals::status() : 0;
}

}  // namespace tarnvik
