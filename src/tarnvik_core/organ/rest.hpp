#pragma once
// When a stage's leftovers count as rest.
//
// Rendering flushes denormal numbers to zero, and a one-pole filter decaying
// toward zero then stops short: once state x coefficient falls below the
// smallest normal number the step is flushed away and the state stays, about
// 1e-307, for ever, so a stage that waits for exact zeros never rests and
// keeps costing its full work on silence. Values below `inaudible` lie more
// than a thousand decibels under anything the 32-bit output can carry, and
// below the rounding of any sound they could later be added to: a stage whose
// every state and input lie below it rests, and its states are set to exact
// zeros. Its output does not change by a single bit of the 32-bit samples.
namespace tarnvik_core::organ {

inline constexpr double inaudible = 1e-60;

// False for NaN, which is sound.
inline bool below_hearing(double x) noexcept { return x < inaudible && x > -inaudible; }

}  // namespace tarnvik_core::organ
