// The plug-in's state text applied to the live state. The text is read by the
// one preset reader, so a text that loads here is one the check let through;
// the four keys besides the layers come from the check's own reading.
#include "tarnvik/live/app.hpp"
#include "tarnvik/plugin.hpp"

namespace tarnvik::live {

std::expected<void, std::string> App::load_piano_text(std::string_view text) {
    auto read = plugin::piano_layers(text);
    if (!read) return std::unexpected(std::move(read.error()));
    sound_.bank().load_layers(std::move(read->layers), "the project's");
    const plugin::PianoKeys keys = plugin::piano_keys(text);
    output_.set_volume(keys.volume_db);
    // A new range needs every engine built again; the same one needs nothing.
    if (keys.dynamics_db != sound_.bank().engine_spec().dynamics) {
        sound_.bank().set_dynamics(keys.dynamics_db);
        sound_.bank().rebuild_all();
    }
    midi_.set_touch(keys.touch);
    sound_.knobs().put_sliders(keys.sliders);
    // The project's sound is where this instrument starts: nothing to undo back to.
    sound_.bank().forget_layout();
    settle_sound();
    clear_status();
    return {};
}

}  // namespace tarnvik::live
