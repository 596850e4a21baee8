// The state text through the host's streams: setState checks a text and
// applies it (or keeps it for the first build), getState writes the live
// state's own text with the kept controllers' values beside it.
#include "tarnvik_vst/state.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <span>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/live/hosted.hpp"
#include "tarnvik/plugin.hpp"
#include "tarnvik_core/audio.hpp"
#include "tarnvik_core/siphash.hpp"
#include "tarnvik_vst/params.hpp"
#include "tarnvik_vst/plugin.hpp"

namespace tarnvik_vst {

using namespace vst3;

std::uint64_t told_of(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() + 1);
    bytes.append(text);
    bytes.push_back('\xFF');
    return tarnvik_core::siphash::siphash13(
        {}, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> read_state(IBStream& stream) {
    std::string text;
    char chunk[STATE_CHUNK];
    for (;;) {
        std::int32_t got = 0;
        if (stream.read(chunk, STATE_CHUNK, &got) != kResultOk || got <= 0) return text;
        if (got > STATE_CHUNK) return std::nullopt;
        if (text.size() + static_cast<std::size_t>(got) > tarnvik_core::audio::MOST_TEXT_BYTES) return std::nullopt;
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

bool write_state(IBStream& stream, std::string_view text) {
    std::string bytes(text);  // the stream's write takes a buffer it may, by its type, change
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto asked = static_cast<std::int32_t>(
            std::min<std::size_t>(bytes.size() - done, std::numeric_limits<std::int32_t>::max()));
        std::int32_t wrote = 0;
        if (stream.write(bytes.data() + done, asked, &wrote) != kResultOk || wrote <= 0 || wrote > asked) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

namespace {

// The text in the host's stream when it is one setState takes: within the
// bound, UTF-8, and read by the preset reader.
std::optional<std::string> checked_text(IBStream* stream) {
    if (stream == nullptr) return std::nullopt;
    std::optional<std::string> text = read_state(*stream);
    if (!text || !tarnvik::base::valid_utf8(*text) || !tarnvik::plugin::check(*text)) return std::nullopt;
    return text;
}

}  // namespace

// [section] the kept controllers

std::vector<tarnvik::plugin::KeptControl> Plugin::controls_to_keep() const {
    std::vector<tarnvik::plugin::KeptControl> kept;
    for (std::size_t i = 0; i < CONTROLS.size(); ++i) {
        // A block's point is stored as the host gave it: the text holds what the sound heard.
        const double value = std::clamp(controls_[i].load(std::memory_order_relaxed), 0.0, 1.0);
        if (CONTROLS[i].kept && value != CONTROLS[i].default_value) kept.push_back({CONTROLS[i].title, value});
    }
    return kept;
}

void Plugin::restore_controls(std::string_view text) {
    std::array<std::string_view, CONTROLS.size()> titles;
    for (std::size_t i = 0; i < CONTROLS.size(); ++i) titles[i] = CONTROLS[i].title;
    const std::vector<std::optional<double>> values = tarnvik::plugin::kept_controls(text, titles);
    for (std::size_t i = 0; i < CONTROLS.size(); ++i) {
        if (CONTROLS[i].kept) controls_[i].store(values[i].value_or(CONTROLS[i].default_value), std::memory_order_relaxed);
    }
    controls_due_.store(true, std::memory_order_release);
}

tresult Plugin::setComponentState(IBStream* stream) {
    const std::optional<std::string> text = checked_text(stream);
    if (!text) return kResultFalse;
    restore_controls(*text);
    return kResultOk;
}

// [section] the component's state calls

tresult Plugin::component_get_state(IBStream* stream) {
    if (stream == nullptr) return kInvalidArgument;
    if (!ensure()) return kResultFalse;
    std::string text;
    {
        std::lock_guard lock(kept_->lock);
        if (!kept_->kept) return kResultFalse;
        text = kept_->kept->hosted->piano();
    }
    // Beside the live state's text, never in it: its hash tells the user's edits.
    text = tarnvik::plugin::with_controls(text, controls_to_keep());
    // No lock is held while the host's stream takes the bytes.
    return write_state(*stream, text) ? kResultOk : kResultFalse;
}

tresult Plugin::component_set_state(IBStream* stream) {
    std::optional<std::string> text = checked_text(stream);
    if (!text) return kResultFalse;
    std::lock_guard kept_lock(kept_->lock);
    if (!kept_->kept) {
        restore_controls(*text);
        std::lock_guard lock(pending_lock_);
        pending_ = std::move(*text);
        return kResultOk;
    }
    // Applied while the audio thread goes on rendering: it takes only the sound lock.
    Kept& kept = *kept_->kept;
    if (!kept.hosted->load(*text)) return kResultFalse;
    restore_controls(*text);
    // The live state's own text, so that the editor does not take the load for the user's edit.
    kept.told = told_of(kept.hosted->piano());
    return kResultOk;
}

}  // namespace tarnvik_vst
