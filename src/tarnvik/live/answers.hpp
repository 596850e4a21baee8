#pragma once
// What the live state keeps for answering the companion program: the layers
// it added, and whether a part render runs.
#include <array>
#include <cstdint>
#include <optional>

#include "tarnvik/live/part_render.hpp"
#include "tarnvik/live/slots.hpp"

namespace tarnvik::live {

struct Answers {
    // Per slot: the channel mask the companion gave a layer it added; a layer
    // it added is turned off again only while it keeps that mask.
    std::array<std::optional<std::uint16_t>, SLOT_COUNT> companion_added{};
    // The part render running, until the tick has answered its asker.
    std::optional<RunningPart> part_render;
};

}  // namespace tarnvik::live
