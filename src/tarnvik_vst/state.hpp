#pragma once
// The plug-in's state text in the host's project: the stream side of the
// component's getState and setState (Plugin::component_get_state and
// component_set_state live in state.cpp), and the hash the editor compares to
// notice that the user changed the sound.
//
// A text read from a project is outside input: at most MOST_TEXT_BYTES, read
// in chunks of STATE_CHUNK bytes; a read that reports more than it was asked
// for is a host fault and refuses the whole text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarnvik_vst/vst3/component.hpp"

namespace tarnvik_vst {

inline constexpr std::int32_t STATE_CHUNK = 4096;

// SipHash-1-3 with both keys zero over the text's bytes followed by one byte 0xFF.
std::uint64_t told_of(std::string_view text);

// The stream's bytes up to the first read that fails or gives 0 bytes; none
// when a read reports more than it was asked for or the bytes pass the bound.
std::optional<std::string> read_state(vst3::IBStream& stream);
// Writes the whole text from where each write stopped; false as soon as one
// fails, reports 0 bytes or fewer, or more than it was given.
bool write_state(vst3::IBStream& stream, std::string_view text);

}  // namespace tarnvik_vst
