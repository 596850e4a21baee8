#include "tarnvik/gui_main.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tarnvik/folders.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/args.hpp"
#include "tarnvik/live/gui/run.hpp"
#include "tarnvik/live/start_choices.hpp"
#include "tarnvik/platform/message_box.hpp"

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
        for (const std::string& line : chosen.said) std::fprintf(stderr, "%s\n", line.c_str());
    }

    auto app = live::App::open(std::move(*args));
    if (!app) {
        say(name, app.error());
        return 2;
    }
    if (auto ran = live::gui::run(std::move(*app)); !ran) {
        say(name, "the window: " + ran.error());
        return 2;
    }
    return 0;
}

}  // namespace tarnvik
