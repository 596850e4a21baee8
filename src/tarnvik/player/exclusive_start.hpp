#pragma once
// Where the player starts its exclusive output: the sound card behind the
// default output, for this program alone. A start that fails gives the
// output's sentence (the card held by another program, refused, or gone); the
// live state and the play command then fall back to shared output.
#include <expected>
#include <memory>
#include <string>

#include "tarnvik/player/device_pull.hpp"
#include "tarnvik/player/exclusive_out.hpp"

namespace tarnvik::player {

// The exclusive output while it plays; dropping it stops its thread and waits for it.
class ExclusiveOutput {
public:
    virtual ~ExclusiveOutput() = default;
};

struct ExclusiveStarted {
    std::unique_ptr<ExclusiveOutput> output;
    std::string device;  // what the output is, as the player shows it
};

// Opens the card for this program alone at `rate` and plays what `pull`
// gives, or says why not. A `device` that opens stands in for the card (tests).
std::expected<ExclusiveStarted, std::string> start_exclusive(PullData pull, double rate, exclusive::Device device = {});

}  // namespace tarnvik::player
