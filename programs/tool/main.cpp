// bellowyn-cli: the command-line tool of the organ edition.
#include <csignal>
#include <cstdio>

#include "tarnvik/cli/runners.hpp"
#include "tarnvik/platform/standard_streams.hpp"
#include "tarnvik/product.hpp"

int main(int argc, char** argv) {
    // First: a standard stream started closed must not become the first file
    // or socket opened (a JACK client's, a render's output), which would then
    // receive the listing or the messages meant for it.
    if (auto held = tarnvik::platform::reserve_standard_streams(); !held) {
        std::fprintf(stderr, "error: %s\n", held.error().c_str());
        return 2;
    }
    // A reader that leaves (`| head`, a FIFO closed early) fails the write with
    // EPIPE, and a write past a file-size limit (`ulimit -f`) with EFBIG, which
    // each command answers and cleans up after, instead of killing the tool
    // with its work files left behind.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return tarnvik::main(tarnvik::product::ORGAN, argc, argv);
}
