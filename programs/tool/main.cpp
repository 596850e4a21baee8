// bellowyn-cli: the command-line tool of the organ edition.
#include <csignal>

#include "tarnvik/cli/runners.hpp"
#include "tarnvik/product.hpp"

int main(int argc, char** argv) {
    // A reader that leaves (`| head`, a FIFO closed early) fails the write with
    // EPIPE, which each command answers and cleans up after, instead of killing
    // the tool with its work files left behind.
    std::signal(SIGPIPE, SIG_IGN);
    return tarnvik::main(tarnvik::product::ORGAN, argc, argv);
}
