#pragma once
// The scanner vibrato and chorus of the tonewheel organ.
//
//   in ─┬─► delay line ─► read point swept by a 6.87 Hz triangle ─► 7 kHz one-pole ─► swept
//       └──────────────────────────────────────────────────────────────────────────► dry
//   vibrato V1..V3: swept only;  chorus C1..C3: 0.6 x (dry + swept)
//
// The sweep moves the read point between 2 samples and 2 samples plus the
// depth (0.35, 0.6 or 1 ms), so the pitch of everything passing through
// wobbles; the chorus mixes the wobbling copy with the steady one. The delay
// is read between samples with a Catmull-Rom cubic, and the one-pole at
// 7 kHz takes off the edge that the moving read leaves on the top octave.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnvik_core::organ {

class Scanner {
public:
    // choice: 0 off, 1..3 vibrato V1..V3, 4..6 chorus C1..C3 (above 6 counts as 6).
    Scanner(uint64_t choice, double rate);

    // Processes the block in place. With choice 0 (or an empty block) the block
    // is left exactly as it was and nothing moves. Never allocates.
    void run(std::span<double> block) noexcept;

    double depth() const noexcept { return depth_; }  // sweep depth in samples
    bool chorus() const noexcept { return chorus_; }
    double phase() const noexcept { return phase_; }  // sweep phase in [0, 1)

    // The delay in samples that the sweep gives at phase p.
    double delay_at(double p) const noexcept;

private:
    std::vector<double> line_;  // zero at creation; length a power of two
    size_t mask_;
    size_t pos_ = 0;            // next write
    double phase_ = 0.0;
    double step_;               // sweep phase per sample, 6.87 / rate
    double depth_;              // samples
    double smooth_ = 0.0;       // one-pole state on the swept signal
    double smooth_coef_;
    bool chorus_;
    // Exact-zero writes in a row: once the whole line and the one-pole hold
    // zeros, a silent block only moves the sweep.
    size_t zeros_written_ = 0;
};

}  // namespace tarnvik_core::organ
