// Bellowyn: the window program of the organ edition.
#include <csignal>
#include <cstdio>

#include "tarnvik/gui_main.hpp"
#include "tarnvik/platform/standard_streams.hpp"
#include "tarnvik/product.hpp"

int main(int argc, char** argv) {
    // First: a standard stream started closed must not become the first file
    // or socket opened (the X connection, a take, a preset), which would then
    // receive the lines meant for standard error.
    if (auto held = tarnvik::platform::reserve_standard_streams(); !held) {
        std::fprintf(stderr, "Bellowyn: %s\n", held.error().c_str());
        return 2;
    }
    // A pipe whose reader left (the statistics log, a video into a FIFO) fails
    // that one write with EPIPE, and a write past a file-size limit (a take, a
    // video) with EFBIG, instead of ending the program and its unsaved work.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return tarnvik::gui_main(tarnvik::product::ORGAN, argc, argv);
}
