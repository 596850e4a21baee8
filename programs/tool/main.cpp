// bellowyn-cli: the command-line tool of the organ edition.
#include "tarnvik/cli/runners.hpp"
#include "tarnvik/product.hpp"

int main(int argc, char** argv) { return tarnvik::main(tarnvik::product::ORGAN, argc, argv); }
