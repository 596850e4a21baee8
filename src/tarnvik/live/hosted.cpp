#include "tarnvik/live/hosted.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "tarnvik/folders.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/args.hpp"
#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik_core/audio.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::live::hosted {

namespace fs = std::filesystem;

namespace {

constexpr double HOSTED_DELAY_S = 0.01;
// A data home's name is a path: no home.txt worth reading is longer.
constexpr std::uintmax_t HOME_TEXT_MOST = 4096;

// The folder home.txt names, when it qualifies.
std::optional<fs::path> hosted_home_from_text(const fs::path& library_file) {
    const fs::path file = library_file.parent_path().parent_path() / "Resources" / "home.txt";
    const auto bytes = tarnvik_core::audio::read_whole(file, HOME_TEXT_MOST);
    if (!bytes) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::error_code error;
    fs::path named(text);
    if (named.is_relative()) named = fs::current_path(error) / named;
    if (error) return std::nullopt;
    const fs::file_status status = fs::symlink_status(named, error);
    if (error || !fs::is_directory(status)) return std::nullopt;
    return named;
}

}  // namespace

std::vector<std::string> command_line() {
    return {"Quorzel", "--delay", tarnvik_core::numbers::text(HOSTED_DELAY_S), "--osc-in", "0"};
}

fs::path data_home(const std::optional<fs::path>& library_file) {
    if (library_file) {
        if (auto named = hosted_home_from_text(*library_file)) return *named;
    }
    if (const char* set = std::getenv("TARNVIK_HOME"); set != nullptr) return fs::path(set);
    if (auto documents = documents_folder()) return *documents;
    return fallback_folder();
}

std::expected<Made, std::string> Hosted::open(std::uint32_t rate, fs::path home, Seams seams) {
    auto args = WindowCli::parse(command_line());
    if (!args) return std::unexpected(std::move(args.error()));
    args->host_rate = rate;
    args->home = std::move(home);
    auto app = App::open(std::move(*args), std::move(seams));
    if (!app) return std::unexpected(std::move(app.error()));
    return adopt(std::move(*app));
}

std::expected<Made, std::string> Hosted::adopt(std::unique_ptr<App> app) {
    std::optional<player::HostRender> render;
    {
        player::Player& playing = app->output().player();
        std::lock_guard lock(playing.host_lock);
        render.swap(playing.host);
    }
    if (!render) return std::unexpected(std::string("the player has no host side"));
    const LiveView view = app->view();
    const std::uint8_t shape = view.output_mode == player::OutputMode::Host ? view.sliders : 3;
    auto window = std::make_unique<gui::Gui>(std::move(app));
    return Made{std::unique_ptr<Hosted>(new Hosted(std::move(window), std::clamp<std::uint8_t>(shape, 1, 3))),
                std::move(*render)};
}

Hosted::Hosted(std::unique_ptr<gui::Gui> gui, std::uint8_t shape) : gui_(std::move(gui)), shape_(shape) {}

Hosted::~Hosted() = default;

App& Hosted::app() { return gui_->app(); }
const App& Hosted::app() const { return gui_->app(); }

std::pair<float, float> Hosted::sheet() const {
    return {1600.0f, app().output().mode() == player::OutputMode::Host ? 938.0f : 992.0f};
}

void Hosted::host_said(std::string label) { app().output().set_host_label(std::move(label)); }

ImDrawData* Hosted::frame(const platform::FrameInput& input, platform::FrameServices& services) {
    return gui_->frame(input, services);
}

void Hosted::device_gone() { gui_->device_gone(); }

std::uint8_t Hosted::set_shape(std::uint8_t view) {
    shape_ = std::clamp<std::uint8_t>(view, 1, 3);
    return shape_;
}

}  // namespace tarnvik::live::hosted
