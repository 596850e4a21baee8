// The live state's snapshot for the window: copied out of the sides' records
// once a frame, after the tick. Each side adds its own part (`add_view`), and
// this adds the status line, the open box and the frame count. It asks the
// system nothing (no port lists), so it costs a few string copies and one
// pass over the visible knobs.
#include "tarnvik/live/app.hpp"

namespace tarnvik::live {
namespace {

BoxView box_view(const std::optional<Dialog>& open) {
    if (!open) return std::monostate{};
    return std::visit([](const auto& box) -> BoxView { return box; }, *open);
}

}  // namespace

LiveView App::view() const {
    LiveView v;
    v.status = status_.line();
    v.box = box_view(box_side_.shown());
    v.fine = core_.fine;
    v.quit = core_.quit;
    v.pacing.frames = core_.frames;
    // Each side adds its own part, from the bottom of the sides up.
    sound_.add_view(v);
    presets_.add_view(v);
    midi_.add_view(v);
    takes_.add_view(v);
    file_.add_view(v);
    video_.add_view(v);
    osc_.add_view(v);
    midi_out_.add_view(v);
    output_.add_view(v);
    return v;
}

}  // namespace tarnvik::live
