/*
 * Serves pieces of any length from whole 1024-frame blocks. pos_ starts at BLOCK_FRAMES, so the
 * first piece renders a block before copying.
 */
#include "tarnvik/player/in_blocks.hpp"

namespace tarnvik::player {

using tarnvik_core::stream::BLOCK_FRAMES;

void InBlocks::process_piece(std::span<float> left, std::span<float> right) {
    for (std::size_t k = 0; k < left.size(); ++k) {
        if (pos_ == BLOCK_FRAMES) {
            inner_->process(left_, right_);
            pos_ = 0;
        }
        left[k] = left_[pos_];
        right[k] = right_[pos_];
        ++pos_;
    }
}

}  // namespace tarnvik::player
