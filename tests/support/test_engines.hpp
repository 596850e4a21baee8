#pragma once
// Engines whose sound a test can predict exactly, for checks of timing rather
// than of tone.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <span>

#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik::testing {

// Renders silence with one sample of 0.5 at the offset of each note-on.
class ClickEngine final : public tarnvik_core::stream::Engine {
public:
    void event(std::size_t offset, tarnvik_core::midi::EventKind kind) override {
        if (kind.is<tarnvik_core::midi::EventKind::NoteOn>()) click_ = offset;
    }
    void process(std::span<float> left, std::span<float> right) override { process_piece(left.first(1024), right.first(1024)); }
    bool pieces() override { return true; }
    void process_piece(std::span<float> left, std::span<float> right) override {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        if (click_ && *click_ < left.size()) left[*click_] = right[*click_] = 0.5f;
        click_.reset();
    }
    bool idle() const override { return true; }

private:
    std::optional<std::size_t> click_;
};

// Answers each note-on with a 40 ms burst of a 1 kHz tone at half scale: a
// click would not survive a lossy encoder, a burst keeps its onset to within
// a millisecond. Silence between bursts; a 48 kHz engine.
class BurstEngine final : public tarnvik_core::stream::Engine {
public:
    static constexpr std::size_t BURST = 1920;  // 40 ms at 48 kHz

    void event(std::size_t offset, tarnvik_core::midi::EventKind kind) override {
        auto* on = kind.get_if<tarnvik_core::midi::EventKind::NoteOn>();
        if (on && on->velocity > 0) starts_at_ = offset;
    }
    void process(std::span<float> left, std::span<float> right) override {
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (starts_at_ && *starts_at_ == i) {
                phase_ = 0;
                starts_at_.reset();
            }
            float s = 0.0f;
            if (phase_ < BURST) {
                s = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(phase_) / 48000.0));
                ++phase_;
            }
            left[i] = right[i] = s;
        }
        starts_at_.reset();  // an offset past this block's end never comes
    }
    bool idle() const override { return phase_ >= BURST && !starts_at_; }

private:
    std::optional<std::size_t> starts_at_;
    std::size_t phase_ = BURST;
};

}  // namespace tarnvik::testing
