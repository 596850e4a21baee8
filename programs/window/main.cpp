// Bellowyn: the window program of the organ edition.
#include "tarnvik/gui_main.hpp"
#include "tarnvik/product.hpp"

int main(int argc, char** argv) { return tarnvik::gui_main(tarnvik::product::ORGAN, argc, argv); }
