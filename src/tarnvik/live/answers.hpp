#pragma once
// What the live state keeps for answering the companion program: the layers
// it added, and whether a part render runs.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "tarnvik/live/slots.hpp"

namespace tarnvik::live {

struct Answers {
    // Per slot: the channel mask the companion gave a layer it added; a layer
    // it added is turned off again only while it keeps that mask.
    std::array<std::optional<std::uint16_t>, SLOT_COUNT> companion_added{};
    // True from a part render's start until its thread is about to answer.
    std::shared_ptr<std::atomic<bool>> part_busy = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tarnvik::live
