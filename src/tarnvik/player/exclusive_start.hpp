#pragma once
// The seam where the player starts its exclusive output: the sound card for
// this program alone. Until that output exists, starting it fails with a
// sentence, and the live state falls back to shared output as it does for any
// exclusive start that fails.
#include <expected>
#include <memory>
#include <string>

#include "tarnvik/player/device_pull.hpp"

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

// Opens the default card for this program alone at `rate` and plays what
// `pull` gives, or says why not.
std::expected<ExclusiveStarted, std::string> start_exclusive(PullData pull, double rate);

}  // namespace tarnvik::player
