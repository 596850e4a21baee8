#pragma once
// The editions' built-in presets: the documents compiled into the programs,
// and the table of the current edition's built-ins with their names, built
// once on first use.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::builtin {

// The editions' starting sounds, built-in preset documents (in menu order) and icons.
extern const std::string_view ORGAN_START;
extern const std::span<const std::string_view> ORGAN_PRESETS;
extern const std::span<const unsigned char> ORGAN_ICON;

extern const std::string_view SYNTH_START;
extern const std::span<const std::string_view> SYNTH_PRESETS;
extern const std::span<const unsigned char> SYNTH_ICON;

}  // namespace tarnvik::builtin

namespace tarnvik {

// One built-in preset of the current edition.
struct BuiltIn {
    std::string name;         // the document's "name"; empty when missing or not a string
    std::string description;  // the document's "description"; the same
    std::string family;       // the heading it is listed under; the same
    std::string_view json;    // the whole document, read again when the preset is opened
};

// One built-in entry read from its document: the three names as the table
// takes them (empty when missing or not strings). A document that is not JSON
// ends the program with "a built-in preset's file" and the reader's fault.
BuiltIn read_built_in(std::string_view json);

// The current edition's built-ins, in menu order. Built on the first call from
// the edition current then (every program sets its edition first thing), and
// the same table afterwards; any thread. A document that is not JSON is a
// defect of the build and ends the program.
const std::vector<BuiltIn>& built_ins();

}  // namespace tarnvik
