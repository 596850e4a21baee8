#pragma once
// The pipe organ's sound: stops and tunings, wave-table pairs, pipes and wind.
// The engine that plays them is tarnvik_core/stream/pipe.hpp.
#include "tarnvik_core/pipe/pipes.hpp"
#include "tarnvik_core/pipe/stops.hpp"
#include "tarnvik_core/pipe/tables.hpp"
#include "tarnvik_core/pipe/wind.hpp"
