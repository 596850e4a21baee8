#pragma once
// The whole life of the window program: the edition, the panic hook, the data
// home, the command line, the live state and the window.
#include "tarnvik/product.hpp"

namespace tarnvik {

// Runs the window program of `edition` with the process's arguments; the exit
// status: 0 after the window closed, 128 + the signal after SIGINT or SIGTERM
// closed it, 2 after a command-line error (help and the version included) or a
// failure to start, each shown in a message box.
int gui_main(const product::Product& edition, int argc, char** argv);

}  // namespace tarnvik
