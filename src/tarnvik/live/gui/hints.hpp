#pragma once
// The window's hints for the sliders: one JSON object of ours (hints.json,
// compiled into the program) mapping a knob's code name to a sentence or two
// written for players. The hint line shows it for the chosen slider; a knob
// without one shows the parameter table's shorter hint.
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnvik::live::gui {

// Looks a code name up without making a string of it.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};
using HintMap = std::unordered_map<std::string, std::string, NameHash, std::equal_to<>>;

// The hints of a table's text: every member whose key does not begin with "_"
// and whose value is a string, the later of two equal keys; empty when the
// text is not one JSON object followed by nothing but white space.
HintMap read_hints(std::string_view json);

// The window's hint for a knob, or empty when it has none. The table is read
// once, on the first call from any thread; later calls only look up.
std::string_view hint_of(std::string_view name);

}  // namespace tarnvik::live::gui
