#pragma once
// Times as the program shows them to people: takes, renders, the compare player's screen and marks.
#include <string>

namespace tarnvik::base {

// A time as "{minutes}:{seconds:04.1}": 75.3 gives "1:15.3". The tenths are
// rounded before minutes and seconds are split, so 59.96 reads "1:00.0" (never
// "0:60.0"); negative times and NaN read "0:00.0".
std::string mmss(double seconds);

}  // namespace tarnvik::base
