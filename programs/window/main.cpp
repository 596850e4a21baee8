// Bellowyn: the window program of the organ edition.
#include <csignal>

#include "tarnvik/gui_main.hpp"
#include "tarnvik/product.hpp"

int main(int argc, char** argv) {
    // A pipe whose reader left (the statistics log, a video into a FIFO) fails
    // that one write with EPIPE instead of ending the program and its unsaved work.
    std::signal(SIGPIPE, SIG_IGN);
    return tarnvik::gui_main(tarnvik::product::ORGAN, argc, argv);
}
