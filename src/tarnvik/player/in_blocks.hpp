#pragma once
// The block adapter: lets an engine that renders only whole 1024-frame blocks
// serve pieces. Each piece is copied out of the last block rendered; a new
// block is rendered when the last one is used up. Events reach the inner
// engine at offset 0, so they sound at its next block boundary, up to 1023
// frames later than asked.
#include <array>
#include <memory>

#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik::player {

class InBlocks final : public tarnvik_core::stream::Engine {
public:
    // An adapter holding no engine yet (the renderer keeps a few made at start,
    // so that wrapping allocates nothing on the render thread).
    InBlocks() = default;
    explicit InBlocks(std::unique_ptr<Engine> inner) : inner_(std::move(inner)) {}
    void hold(std::unique_ptr<Engine> inner) { inner_ = std::move(inner); }

    void event(std::size_t, tarnvik_core::midi::EventKind kind) override { inner_->event(0, kind); }
    void event_on(std::size_t, std::uint8_t channel, tarnvik_core::midi::EventKind kind) override {
        inner_->event_on(0, channel, kind);
    }
    void process(std::span<float> left, std::span<float> right) override { inner_->process(left, right); }
    bool pieces() override { return true; }
    void process_piece(std::span<float> left, std::span<float> right) override;
    bool idle() const override { return inner_->idle(); }
    std::size_t active_voices() const override { return inner_->active_voices(); }
    void prefetch(std::uint8_t key, std::uint8_t velocity) override { inner_->prefetch(key, velocity); }
    void prefetch_on(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity) override {
        inner_->prefetch_on(channel, key, velocity);
    }
    void forget_announced() override {}
    std::size_t notes_ahead() const override { return 0; }
    tarnvik_core::stream::Parts take_parts() override { return inner_->take_parts(); }
    tarnvik_core::stream::Parts last_piece() const override { return inner_->last_piece(); }
    tarnvik_core::stream::layers::LayerMix* layers() override { return inner_->layers(); }

private:
    std::unique_ptr<Engine> inner_;
    std::array<float, tarnvik_core::stream::BLOCK_FRAMES> left_{}, right_{};
    // The next frame to copy out; BLOCK_FRAMES: render a block first.
    std::size_t pos_ = tarnvik_core::stream::BLOCK_FRAMES;
};

}  // namespace tarnvik::player
