/*
 * Runs the ladder filter over a set of lanes, each one a block of samples with per-sample
 * coefficients and a state carried from block to block. With the AVX2 kernel and two or more
 * lanes, lanes go to `ladders_avx2` in groups of up to 32; otherwise every present lane is
 * filtered one by one.
 */
#include "tarnvik_core/analog/ladder.hpp"

#include <algorithm>

#include "tarnvik_core/fatal.hpp"

namespace tarnvik_core::analog {
void ladder_plain(LadderLane& lane) noexcept {
    const size_t n = lane.x.size();
    // A lane whose coefficients are shorter than its samples ends the program.
    if (lane.g.size() < n || lane.res.size() < n) fatal("ladder lane: coefficients shorter than its samples");
    // The state is copied in, stepped through the block and written back, so the next block
    // continues where this one stopped.
    LadderStep step(*lane.state);
    for (size_t i = 0; i < n; ++i) lane.x[i] = step.run(lane.x[i], lane.g[i], lane.res[i]);
    step.store(*lane.state);
}

void ladders(std::span<std::optional<LadderLane>> lanes, Kernel kernel) noexcept {
    // A single lane takes the plain path even under AVX2.
    if (kernel == Kernel::avx2 && lanes.size() >= 2) {
        for (size_t first = 0; first < lanes.size(); first += 32) {
            auto group = lanes.subspan(first, std::min<size_t>(32, lanes.size() - first));
            for (const auto& lane : group) {
                if (lane && (lane->g.size() < lane->x.size() || lane->res.size() < lane->x.size()))
                    fatal("assertion failed: group.iter().flatten().all(|l|\n"
                          "        l.g.len() >= l.x.len() && l.res.len() >= l.x.len())");
            }
            // Passes 4 for groups above 16 lanes, 2 above 8, else 1.
            ladders_avx2(group, group.size() > 16 ? 4 : group.size() > 8 ? 2 : 1);
        }
        return;
    }
    for (auto& lane : lanes)
        if (lane) ladder_plain(*lane);
}

}  // namespace tarnvik_core::analog
