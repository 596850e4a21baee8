#pragma once
// An engine that plays silence and is never idle: what the player and the
// mixer cost with nothing of an instrument's own in the way.
#include <algorithm>
#include <span>

#include "tarnvik_core/stream/engine.hpp"

class NullEngine final : public tarnvik_core::stream::Engine {
public:
    void event(std::size_t, tarnvik_core::midi::EventKind) override {}
    void process(std::span<float> left, std::span<float> right) override {
        process_piece(left.first(1024), right.first(1024));
    }
    bool pieces() override { return true; }
    void process_piece(std::span<float> left, std::span<float> right) override {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
    }
    bool idle() const override { return false; }
    std::size_t active_voices() const override { return 1; }
};
