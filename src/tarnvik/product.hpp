#pragma once
// The edition record: everything that differs between the instrument's editions.
//
// Two records exist, the organ edition ORGAN (the one this build's programs run)
// and the synthesizer edition SYNTH. Each program sets its edition once, first
// thing at start; everything else reads `get()` and never names a record.
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnvik::product {

struct Product {
    std::string_view name;         // window title, folder names, message titles
    std::string_view cli_name;     // the command-line tool's name
    std::string_view help_address; // the online user guide
    std::string_view description;  // one paragraph for the About box
    std::string_view start_preset_name;
    std::string_view start_preset_description;
    std::string_view start_preset_json;            // a single-sound preset document
    std::span<const std::string_view> built_ins;   // preset documents, in menu order
    std::span<const unsigned char> icon;           // 256 x 256 RGBA PNG
    uint16_t osc_port;                             // default OSC listening port
};

extern const Product ORGAN;
extern const Product SYNTH;

// Stores the edition if none is set yet; later calls change nothing.
void set(const Product& edition) noexcept;

// The current edition; SYNTH until one is set. Lock-free; any thread.
const Product& get() noexcept;

}  // namespace tarnvik::product
