#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tarnvik/base/text.hpp"
#include "tarnvik/cli/runners.hpp"
#include "tarnvik/cli/table.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik {
int run(Command command, Streams streams) {
    if (auto* args = std::get_if<RenderArgs>(&command)) {
        auto done = render_with(std::move(*args), streams);
        if (done) return 0;
        streams.err << "error: " << done.error().message << "\n";
        return done.error().status;
    }
    if (auto* args = std::get_if<video::VideoArgs>(&command)) return video::run(std::move(*args), streams);
    if (auto* args = std::get_if<play::PlayArgs>(&command)) return play::run(std::move(*args), streams);
    if (auto* args = std::get_if<compare::CompareArgs>(&command)) return compare::run(std::move(*args), streams);
    if (auto* args = std::get_if<midiout::SendArgs>(&command)) {
        auto done = send_song(*args, streams, STDIN_FILENO);
        if (done) return *done;
        streams.err << "error: " << base::printable(done.error()) << "\n";
        return 2;
    }
    if (auto* args = std::get_if<RoomArgs>(&command)) {
        auto done = write_room(std::move(*args));
        if (done) return 0;
        streams.err << "error: " << done.error() << "\n";
        return 2;
    }
    if (auto* args = std::get_if<PresetsArgs>(&command)) {
        list_presets(args->json, streams);
        return 0;
    }
    if (auto* args = std::get_if<ParamsArgs>(&command)) {
        list_params(args->json, streams);
        return 0;
    }
    if (auto* args = std::get_if<LoudnessArgs>(&command)) return measure_loudness(*args, streams);
    list_selections(std::get<SelectionsArgs>(command).json, streams);
    return 0;
}

int main(const product::Product& product, int argc, char** argv) {
    product::set(product);
    const std::string_view tool_name = product::get().cli_name;
    std::vector<std::string> args(argv, argv + argc);
    cli::Parsed parsed = cli::parse(args, tool_name);
    Streams streams{std::cout, std::cerr};
    if (!parsed.command) {
        std::cout << parsed.out << std::flush;
        std::cerr << parsed.err << std::flush;
        return parsed.status;
    }
    const int status = run(std::move(*parsed.command), streams);
    std::cout.flush();
    return status;
}

}  // namespace tarnvik
