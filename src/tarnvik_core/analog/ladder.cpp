#include "tarnvik_core/analog/ladder.hpp"

#include <algorithm>

#include "tarnvik_core/fatal.hpp"

namespace tarnvik_core::analog {
void ladder_plain(LadderLane& lane) noexcept {
    const size_t n = lane.x.size();
    if (lane.g.size() < n || lane.res.size() < n) fatal("ladder lane: coefficients shorter than its samples");
    LadderState& st = *lane.state;
    float s0 = st.stage[0], s1 = st.stage[1], s2 = st.stage[2], s3 = st.stage[3];
    float last = st.last, fb = st.fb;
    float S0 = st.shaped[0], S1 = st.shaped[1], S2 = st.shaped[2];
    for (size_t i = 0; i < n; ++i) {
        const float v = lane.x[i];
        const float a = lane.g[i];
        const float k = 4.0f * lane.res[i];
        // First step, fed back the mean of the two previous stage-4 outputs.
        float u = ladder_curve(v - k * fb);
        float t0 = s0 + a * (u - S0);
        float T0 = ladder_curve(t0);
        float t1 = s1 + a * (T0 - S1);
        float T1 = ladder_curve(t1);
        float t2 = s2 + a * (T1 - S2);
        float T2 = ladder_curve(t2);
        float t3 = s3 + a * (T2 - ladder_curve(s3));
        float f1 = (t3 + last) / 2.0f;
        // Second step with the same input.
        u = ladder_curve(v - k * f1);
        s0 = t0 + a * (u - T0);
        S0 = ladder_curve(s0);
        s1 = t1 + a * (S0 - T1);
        S1 = ladder_curve(s1);
        s2 = t2 + a * (S1 - T2);
        S2 = ladder_curve(s2);
        s3 = t3 + a * (S2 - ladder_curve(t3));
        float f2 = (t3 + s3) / 2.0f;
        lane.x[i] = (f2 + f1) / 2.0f;
        last = s3;
        fb = f2;
    }
    st.stage[0] = s0; st.stage[1] = s1; st.stage[2] = s2; st.stage[3] = s3;
    st.last = last; st.fb = fb;
    st.shaped[0] = S0; st.shaped[1] = S1; st.shaped[2] = S2;
}

void ladders(std::span<std::optional<LadderLane>> lanes, Kernel kernel) noexcept {
    if (kernel == Kernel::avx2 && lanes.size() >= 2) {
        for (size_t first = 0; first < lanes.size(); first += 32) {
            auto group = lanes.subspan(first, std::min<size_t>(32, lanes.size() - first));
            for (const auto& lane : group) {
                if (lane && (lane->g.size() < lane->x.size() || lane->res.size() < lane->x.size()))
                    fatal("assertion failed: group.iter().flatten().all(|l|\n"
                          "        l.g.len() >= l.x.len() && l.res.len() >= l.x.len())");
            }
            ladders_avx2(group, group.size() > 16 ? 4 : group.size() > 8 ? 2 : 1);
        }
        return;
    }
    for (auto& lane : lanes)
        if (lane) ladder_plain(*lane);
}

}  // namespace tarnvik_core::analog
