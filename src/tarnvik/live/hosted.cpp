/*
 * Builds the plug-in's instrument from fixed start values and wraps it in the window object.
 * `Hosted::open` fills `LiveArgs` with the host's rate and data home and opens the live state.
 * `adopt` then takes the player's host render side out under its lock and hands the live state to
 * a `Gui` through a `LiveDoor`; `Made` carries both results. `Hosted` keeps a reference to the
 * live state that the window owns, so that reference is valid only while `gui_` lives. `load` and
 * `piano` turn the sound into and out of the JSON state text a host stores.
 */
#include "tarnvik/live/hosted.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "tarnvik/folders.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/presets_json.hpp"
#include "tarnvik_core/audio.hpp"

namespace tarnvik::live::hosted {

namespace fs = std::filesystem;

namespace {

constexpr double HOSTED_DELAY_S = 0.01;
// A data home's name is a path: no home.txt worth reading is longer.
constexpr std::uintmax_t HOME_TEXT_MOST = 4096;

// The folder home.txt names, when it qualifies.
std::optional<fs::path> hosted_home_from_text(const fs::path& library_file) {
    // Two levels up from the library, then Resources: a library at "/x/Contents/MacOS/lib" gives
    // "/x/Contents/Resources/home.txt".
    const fs::path file = library_file.parent_path().parent_path() / "Resources" / "home.txt";
    const auto bytes = tarnvik_core::audio::read_whole(file, HOME_TEXT_MOST);
    // When read_whole yields no bytes, there is no home from the text, and data_home falls back to
    // its next choice.
    if (!bytes) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::nullopt;
    // Trims both ends; the last non-blank exists because the first one does. For example, "
    // /music\n" gives first 2 and last 7, so substr(2, 6) is "/music".
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    // A NUL inside the trimmed text refuses it.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::error_code error;
    fs::path named(text);
    // A relative name is resolved against the current folder; if that lookup fails, the error
    // makes the next line refuse it.
    if (named.is_relative()) named = fs::current_path(error) / named;
    if (error) return std::nullopt;
    // symlink_status does not follow links, so a link to a folder is not a directory here and is
    // refused.
    const fs::file_status status = fs::symlink_status(named, error);
    if (error || !fs::is_directory(status)) return std::nullopt;
    return named;
}

}  // namespace

// Every other field keeps LiveArgs' defaults; open adds host_rate and home.
LiveArgs start_args() {
    LiveArgs args;
    args.delay = HOSTED_DELAY_S;
    args.osc_in = 0;
    return args;
}

// Precedence is home.txt beside the library, then TARNVIK_HOME taken as it stands without checking
// it names a folder, then documents_folder, then fallback_folder.
fs::path data_home(const std::optional<fs::path>& library_file) {
    if (library_file) {
        if (auto named = hosted_home_from_text(*library_file)) return *named;
    }
    if (const char* set = std::getenv("TARNVIK_HOME"); set != nullptr) return fs::path(set);
    if (auto documents = documents_folder()) return *documents;
    return fallback_folder();
}

std::expected<Made, std::string> Hosted::open(std::uint32_t rate, fs::path home, Seams seams) {
    LiveArgs args = start_args();
    args.host_rate = rate;
    args.home = std::move(home);
    auto app = App::open(std::move(args), std::move(seams));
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
    // Outside the Host mode the window uses the full view 3; the clamp below maps a stored 0 to 1.
    const std::uint8_t shape = view.output_mode == player::OutputMode::Host ? view.sliders : 3;
    // The reference is taken before the App moves into the LiveDoor; the object itself lives on
    // inside the window, so live_ stays valid as long as gui_.
    App& live = *app;
    auto window = std::make_unique<gui::Gui>(std::make_unique<LiveDoor>(std::move(app)));
    return Made{std::unique_ptr<Hosted>(new Hosted(std::move(window), live, std::clamp<std::uint8_t>(shape, 1, 3))),
                std::move(*render)};
}

Hosted::Hosted(std::unique_ptr<gui::Gui> gui, App& live, std::uint8_t shape)
    : gui_(std::move(gui)), live_(live), shape_(shape) {}

Hosted::~Hosted() = default;

LiveDoor& Hosted::app() { return gui_->app(); }
const LiveDoor& Hosted::app() const { return gui_->app(); }

std::pair<float, float> Hosted::sheet() const {
    return {1600.0f, live_.output().mode() == player::OutputMode::Host ? 938.0f : 992.0f};
}

void Hosted::host_said(std::string label) { live_.output().set_host_label(std::move(label)); }

ImDrawData* Hosted::frame(const platform::FrameInput& input, platform::FrameServices& services) {
    return gui_->frame(input, services);
}

void Hosted::device_gone() { gui_->device_gone(); }

// For example, 0 is stored as 1 and 7 as 3.
std::uint8_t Hosted::set_shape(std::uint8_t view) {
    shape_ = std::clamp<std::uint8_t>(view, 1, 3);
    return shape_;
}

// [section] the state text

std::expected<void, std::string> Hosted::load(std::string_view text) {
    // A refused text returns its sentence before the shape is touched.
    if (auto loaded = live_.load_piano_text(text); !loaded) return loaded;
    // Only in the Host mode is the window refitted to the sliders view the loaded sound carries.
    if (live_.output().mode() == player::OutputMode::Host) set_shape(live_.sound().knobs().sliders());
    return {};
}

std::string Hosted::piano() const {
    using nlohmann::json;
    const SoundSlots& sound = live_.sound();
    std::vector<LayerPreset> layers;
    // Slots are taken in index order, and off slots are skipped; each layer records whether it is
    // the room slot.
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        if (!sound.bank().on()[s]) continue;
        const auto& mix = sound.bank().mix(s);
        layers.push_back(LayerPreset{sound.bank().layer_sound(s), s, mix.level_db, mix.delay_ms, mix.channels, mix.octave,
                                     s == sound.bank().room_slot()});
    }
    // The preset writer's layered form; "room" only says something with two layers or more.
    json document = preset_document(layers, sound.bank().room_slot(), true);
    if (layers.size() < 2) document.erase("room");
    // JSON cannot hold NaN or infinity, so such values are written as null.
    const auto number_or_null = [](double value) { return std::isfinite(value) ? json(value) : json(nullptr); };
    // The volume is a 32-bit value in the player: written widened, it reads back as itself.
    document["volume"] = number_or_null(static_cast<double>(static_cast<float>(live_.output().volume_db())));
    document["dynamics"] = number_or_null(sound.bank().engine_spec().dynamics);
    // A curve is written when it reads back as another than the default: one
    // that differs only beyond the text's decimals would come back as the
    // default, and the next text would not be the same.
    const touch::Touch& curve = live_.midi().touch();
    // An unparsable curve text counts as the default and is left out.
    if (touch::Touch::from_text(curve.text()).value_or(touch::Touch{}) != touch::Touch{}) document["touch"] = curve.text();
    if (sound.knobs().sliders() != 3) document["sliders"] = sound.knobs().sliders();
    // An indent of -1 gives compact output; replace substitutes invalid UTF-8 instead of throwing.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tarnvik::live::hosted
