// The synthesizer's note handling: how each event starts, steals, glides,
// bends and releases voices in the poly, mono and legato modes.
//
// Sections: [section] new voices · [section] events · [section] note-on · [section] note-off
#include <algorithm>
#include <cmath>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/stream/subtractive.hpp"
#include "tarnvik_core/stream/subtractive_shared.hpp"

namespace tarnvik_core::stream::subtractive {
namespace {

// Per-sample step (1 - coefficient) of an attack that heads for 1.3 and
// crosses 1 exactly after `time_s`.
float attack_step(double time_s, double rate) {
    // The time is raised to at least 0.1 ms, so `t * rate` is never zero and the root stays
    // finite; an attack of 0 at 48000 Hz still lasts 4.8 samples.
    double t = numbers::max_number(time_s, 0.0001);
    // Each sample multiplies the gap to 1.3 by (1 - step), so after `t * rate` samples the gap has
    // become the constant times its start: from level 0 that is 1.3 × 0.2307692 ≈ 0.3, which is
    // level 1.
    return static_cast<float>(1.0 - std::pow(0.2307692025540133, 1.0 / (t * rate)));
}

// Per-sample step of a stage that falls by 60 dB in `time_s`.
float fall_step(double time_s, double rate) {
    double t = numbers::max_number(time_s, 0.0001);
    // The per-sample factor, compounded over `t * rate` samples, gives exp(-6.9077...) = 1/1000,
    // the 60 dB; a 1 s decay at 48000 Hz gives a step of about 1.44e-4.
    return static_cast<float>(1.0 - std::exp(-6.907755278982137 / (t * rate)));
}

Env envelope(double attack, double decay, double sustain, double release, double rate) {
    Env e;
    e.attack = attack_step(attack, rate);
    e.decay = fall_step(decay, rate);
    e.release = fall_step(release, rate);
    e.sustain = static_cast<float>(sustain < 0.0 ? 0.0 : (sustain > 1.0 ? 1.0 : sustain));
    return e;
}

void to_release(Env& e) noexcept {
    // A finished envelope stays Done. Any other stage, Attack included, turns to Release from its
    // present level.
    if (e.stage != Stage::Done) e.stage = Stage::Release;
}

}  // namespace

// [section] new voices

std::size_t SubtractiveEngine::new_voice(std::uint8_t key, std::uint8_t velocity) {
    // The pool holds one slot more than voices can sound, for the voice that
    // is made before the one it replaces leaves.
    if (free_.empty()) fatal("synthesizer: no free voice slot");
    const std::size_t slot = free_.back();
    free_.pop_back();
    Voice& v = pool_[slot];
    // The slot is reset in full, so nothing carries over from the voice that last used it.
    v = Voice{};
    notes_ += 1;
    // Start stamps rise with each note; slides and steals use them to find the newest and oldest
    // voices.
    v.started = notes_;
    const std::uint64_t seeded = (seed_ * 0x9e3779b97f4a7c15ULL) ^ (static_cast<std::uint64_t>(key) << 32) ^
                                 (v.started * 0xbf58476d1ce4e5b9ULL);
    // The mixed seed differs per note even for a repeated key, and `| 1` makes it odd and so
    // nonzero.
    std::uint64_t m = seeded | 1;
    const std::uint64_t first_state = m;

    const std::size_t n = patch_.unison;
    v.copy_count = n;
    for (std::size_t i = 0; i < n; ++i) {
        UnisonCopy& c = v.copies[i];
        const std::uint32_t d = draw(m), p1 = draw(m), p2 = draw(m);
        // Copies spread evenly over [-1, 1]: three copies give -1, 0, 1, and a single copy gives
        // 0.
        const float t = n > 1 ? 2.0f * static_cast<float>(i) / static_cast<float>(n - 1) - 1.0f : 0.0f;
        const float u = n == 1 ? 0.0f : t;
        if (stereo_) {
            float a = t * patch_.unison_width;
            // Odd copies are mirrored, so neighbouring copies lean to opposite sides.
            if (i % 2 == 1) a = -a;
            // Equal-power pan: the angle (a + 1)·π/4 runs from 0 to π/2, and a = 0 gives about
            // 0.707 on each side.
            c.pan_l = std::cos((a + 1.0f) * 0.7853982f);
            c.pan_r = std::sin((a + 1.0f) * 0.7853982f);
        } else {
            // Without stereo, every copy goes to the left gain only.
            c.pan_l = 1.0f;
            c.pan_r = 0.0f;
        }
        c.osc1.start(frac((2.0f * unit(p1) - 1.0f) * 0.5f + 0.5f));
        c.osc2.start(frac((2.0f * unit(p2) - 1.0f) * 0.5f + 0.5f));
        // Key units: a random offset of up to 0.03 semitone scaled by drift, plus the spread,
        // which the patch has already turned from cents to semitones.
        c.detune = signed_unit(d) * 0.03f * patch_.drift + u * patch_.unison_detune;
        c.wander = 0.0f;
    }

    // Velocity 127 gives 0 dB. Velocity 64 with velocity_amp 1 gives about -14.9 dB (×0.18), and
    // velocity 0 gives -30 dB (×0.032).
    v.vel_gain = std::pow(10.0f, (1.0f - static_cast<float>(velocity) / 127.0f) * (-30.0f * patch_.velocity_amp) / 20.0f);
    // The `& 127` keeps the index inside the table.
    if (dyn_on_) v.vel_gain *= vel_gains_[velocity & 127];

    v.amp = envelope(patch_.amp_attack_s, patch_.amp_decay_s, patch_.amp_sustain, patch_.amp_release_s, rate_);
    v.fenv = envelope(patch_.fenv_attack_s, patch_.fenv_decay_s, patch_.fenv_sustain, patch_.fenv_release_s, rate_);

    const std::uint32_t a = draw(m), b = draw(m);
    // A tempo-synced LFO starts at phase 0 so it lines up with the beat; a free one starts at a
    // random phase.
    v.lfo_phase = patch_.lfo_sync > 0 ? 0.0f : frac((2.0f * unit(b) - 1.0f) * 0.5f + 0.5f);
    v.cutoff_drift = signed_unit(a) * 0.08f * patch_.drift;
    v.noise_rng = m;
    // The LFO's generator starts from a 17-bit rotation of the first state, forced odd, so it runs
    // apart from `noise_rng`.
    v.lfo_rng = ((first_state << 17) | (first_state >> 47)) | 1;
    v.lfo_held = 0.0f;

    v.key = key;
    v.velocity = velocity;
    v.held = true;
    v.sustained = false;
    // Pitch equals target, so a fresh voice has nothing to glide.
    v.pitch = v.target = static_cast<float>(key);
    v.countdown = CONTROL_EVERY;
    // Operator envelopes start full and fall toward their sustain in the control step.
    v.op_env = {1.0f, 1.0f, 1.0f, 1.0f};
    v.tremolo = 1.0f;
    v.res_scale = 1.0f;
    v.bend_tau = 0.1f;
    v.pw = patch_.pw;
    v.wt_pos = patch_.wt_position;
    v.perc_level = patch_.organ_perc;
    v.click_level = patch_.organ_click;
    return slot;
}

void SubtractiveEngine::start(std::size_t slot) {
    Voice& v = pool_[slot];
    // Only the stages change here, so a voice given an inherited level attacks from that level.
    v.amp.stage = Stage::Attack;
    v.fenv.stage = Stage::Attack;
    if (pending_art_.art == 2) {
        // Amount 127 gives 200 cents; the control step divides by 100, making it 2 semitones.
        v.bend_target = static_cast<float>(pending_art_.amount) * 200.0f / 127.0f;
        v.bend_tau = 0.15f;
    } else if (pending_art_.art == 3) {
        // Amount 127 gives 50 cents of vibrato, which the control step fades in over the first
        // 0.33 s of age.
        v.vib_depth = static_cast<float>(pending_art_.amount) * 50.0f / 127.0f;
    }
    // The first control step sets the smoothed values outright, so the first block does not ramp
    // up from zero.
    control(v, true);
    voices_.push_back(static_cast<std::uint16_t>(slot));
}

void SubtractiveEngine::remove_at(std::size_t position) {
    free_.push_back(voices_[position]);
    // `erase` keeps the order of the remaining voices, which is their order of starting.
    voices_.erase(voices_.begin() + static_cast<std::ptrdiff_t>(position));
}

void SubtractiveEngine::release(Voice& v) noexcept {
    v.held = false;
    v.sustained = false;
    to_release(v.amp);
    to_release(v.fenv);
}

// [section] events

void SubtractiveEngine::apply(const midi::EventKind& kind) {
    using K = midi::EventKind;
    if (const auto* on = kind.get_if<K::NoteOn>()) {
        note_on(on->key & 127, on->velocity & 127);
    } else if (const auto* off = kind.get_if<K::NoteOff>()) {
        note_off(off->key & 127);
    } else if (const auto* pedal = kind.get_if<K::Sustain>()) {
        sustain_ = pedal->value > 63;
        // Lifting the pedal releases only the voices it was holding.
        if (!sustain_)
            for (std::uint16_t s : voices_)
                if (pool_[s].sustained) release(pool_[s]);
    } else if (const auto* bend = kind.get_if<K::Bend>()) {
        // For example, 4096 gives 0.5, which the control step multiplies by the bend range in
        // semitones.
        bend_ = static_cast<float>(bend->value) * (1.0f / 8192.0f);
    } else if (const auto* control = kind.get_if<K::Control>()) {
        const float x = static_cast<float>(control->value);
        switch (control->controller) {
            case 1: wheel_ = x / 127.0f; break;
            // Squared: a value of 64 gives about 0.254.
            case 11: expression_ = (x / 127.0f) * (x / 127.0f); break;
            // Octaves added to the log2 cutoff: 0 at 64, +1.97 at 127 and -2 at 0.
            case 74: brightness_ = (x - 64.0f) * 0.03125f; break;
            case 120:
            case 123:
                // All notes or all sound off: keys and pedal are cleared and every voice, held or
                // not, fades through its release.
                held_keys_.clear();
                sustain_ = false;
                for (std::uint16_t s : voices_) release(pool_[s]);
                break;
            default: break;
        }
    } else if (const auto* tempo = kind.get_if<K::Tempo>()) {
        if (tempo->bpm > 0.0f) {
            tempo_ = std::clamp(tempo->bpm, 20.0f, 400.0f);
            if (delay_sync_ > 0 && echo_) echo_->set_tempo(NOTE_BEATS[delay_sync_], tempo_);
        }
    } else if (const auto* art = kind.get_if<K::NoteArt>()) {
        // The articulation waits under its key until that key's next note-on, which takes it and
        // clears it.
        arts_[art->key & 127] = PendingArt{art->art ? static_cast<std::uint8_t>(art->art->value) : std::uint8_t{0},
                                           art->amount};
    } else if (const auto* note_bend = kind.get_if<K::NoteBend>()) {
        for (std::uint16_t s : voices_) {
            Voice& v = pool_[s];
            // Every voice on the key gets the bend, reached with a 0.1 s time constant.
            if (v.key == note_bend->key) {
                v.bend_target = static_cast<float>(note_bend->cents);
                v.bend_tau = 0.1f;
            }
        }
    }
    // Sostenuto, Soft and Level change nothing here.
}

// [section] note-on

void SubtractiveEngine::note_on(std::uint8_t k, std::uint8_t velocity) {
    if (velocity == 0) {
        note_off(k);
        return;
    }
    // Taking and clearing means one articulation serves one note.
    const PendingArt taken = arts_[k];
    arts_[k] = PendingArt{};
    // Removing any earlier entry first keeps each key in the list once, ordered by press. `h`
    // counts the keys that were already down, which the legato test uses.
    std::erase_if(held_keys_, [k](const auto& e) { return e.first == k; });
    const std::size_t h = held_keys_.size();
    held_keys_.emplace_back(k, velocity);
    pending_art_ = taken;

    auto sounding = [this](std::uint16_t s) {
        // Released and finished voices do not count as sounding, so a slide never revives a fading
        // note.
        return pool_[s].amp.stage == Stage::Attack || pool_[s].amp.stage == Stage::Decay;
    };

    // A slide moves the newest voice still sounding to the new key.
    if (taken.art == 1) {
        Voice* newest = nullptr;
        for (std::uint16_t s : voices_)
            if (sounding(s) && (newest == nullptr || pool_[s].started > newest->started)) newest = &pool_[s];
        if (newest != nullptr) {
            Voice& v = *newest;
            v.key = k;
            v.target = static_cast<float>(k);
            v.slide = true;
            // Amount 127 gives a 1 s slide; an amount of 0 falls back to the patch's glide, else
            // 0.06 s.
            v.slide_time = taken.amount > 0 ? static_cast<float>(taken.amount) / 127.0f
                                            : (patch_.glide_s > 0.0f ? patch_.glide_s : 0.06f);
            v.held = true;
            v.sustained = false;
            return;
        }
    }

    // Mono and legato reuse the first voice that has not finished.
    if (patch_.voice_mode != VoiceMode::Poly) {
        Voice* voice = nullptr;
        for (std::uint16_t s : voices_)
            if (pool_[s].amp.stage != Stage::Done) {
                voice = &pool_[s];
                break;
            }
        if (voice == nullptr) {
            while (!voices_.empty()) remove_at(voices_.size() - 1);
            start(new_voice(k, velocity));
            return;
        }
        Voice& v = *voice;
        const bool was_held = v.held;
        v.key = k;
        v.target = static_cast<float>(k);
        v.slide = false;
        // Without glide the pitch jumps at once; with glide the control step moves it toward the
        // target.
        if (patch_.glide_s <= 0.0f) v.pitch = static_cast<float>(k);
        v.held = true;
        v.sustained = false;
        // Another key is down and the voice is still held, so only the pitch moves, with no new
        // attack.
        if (patch_.voice_mode == VoiceMode::Legato && h > 0 && was_held) return;  // a legato step
        v.velocity = velocity;
        v.amp.stage = Stage::Attack;
        v.fenv.stage = Stage::Attack;
        v.op_env = {1.0f, 1.0f, 1.0f, 1.0f};
        // Resetting the age restarts the vibrato fade-in and the LFO delay.
        v.age = 0.0f;
        return;
    }

    // Poly: a key still sounding restarts in its own voice, keeping its levels
    // and phases, so the repeat does not click.
    for (std::size_t i = 0; i < voices_.size(); ++i) {
        const Voice& old = pool_[voices_[i]];
        if (old.key != k || old.amp.stage == Stage::Done) continue;
        // The new voice is made while the old one still holds its slot; this is what the spare
        // slot in the pool is for.
        const std::size_t slot = new_voice(k, velocity);
        Voice& w = pool_[slot];
        w.amp.level = old.amp.level;
        w.fenv.level = old.fenv.level;
        w.fix = old.fix;
        w.fix_pos = old.fix_pos;
        w.lanes = old.lanes;
        w.op_phase = old.op_phase;
        w.fm_fb = old.fm_fb;
        // Only the copies both voices have are carried over, since the unison count can change
        // between notes.
        for (std::size_t c = 0; c < std::min(old.copy_count, w.copy_count); ++c) {
            w.copies[c].osc1 = old.copies[c].osc1;
            w.copies[c].osc2 = old.copies[c].osc2;
        }
        // The old voice leaves before the new one is added, so the voice count stays the same; the
        // new voice goes to the end.
        remove_at(i);
        start(slot);
        return;
    }

    if (voices_.size() >= patch_.polyphony) {
        // Steal the oldest released voice, else the oldest of all.
        std::size_t victim = voices_.size();
        for (std::size_t i = 0; i < voices_.size(); ++i) {
            const Voice& v = pool_[voices_[i]];
            // Sustained voices keep `held` true, so only released voices count as released here.
            if (!v.held && (victim == voices_.size() || v.started < pool_[voices_[victim]].started)) victim = i;
        }
        if (victim == voices_.size()) {
            victim = 0;
            for (std::size_t i = 1; i < voices_.size(); ++i)
                if (pool_[voices_[i]].started < pool_[voices_[victim]].started) victim = i;
        }
        const std::size_t slot = new_voice(k, velocity);
        Voice& w = pool_[slot];
        const Voice& old = pool_[voices_[victim]];
        // Only the amp level and lanes carry over, so the attack goes on from the stolen voice's
        // loudness, while the filter envelope starts from the new voice's own level.
        w.amp.level = old.amp.level;
        w.lanes = old.lanes;
        remove_at(victim);
        start(slot);
        return;
    }

    start(new_voice(k, velocity));
}

// [section] note-off

void SubtractiveEngine::note_off(std::uint8_t k) {
    std::erase_if(held_keys_, [k](const auto& e) { return e.first == k; });
    if (patch_.voice_mode == VoiceMode::Poly) {
        for (std::uint16_t s : voices_) {
            Voice& v = pool_[s];
            // Voices already released or held by the pedal are skipped. With the pedal down a
            // voice is marked sustained instead, and the pedal's lift releases it.
            if (v.key != k || !v.held || v.sustained) continue;
            if (sustain_) v.sustained = true;
            else release(v);
        }
        return;
    }
    for (std::uint16_t s : voices_) {
        Voice& v = pool_[s];
        // In mono and legato, a lifted key that no held voice is playing changes nothing.
        if (v.key != k || !v.held) continue;
        if (!held_keys_.empty()) {
            // Back to the most recent key still down, without a new attack.
            const std::uint8_t back = held_keys_.back().first;
            v.key = back;
            v.target = static_cast<float>(back);
            if (patch_.glide_s <= 0.0f) v.pitch = static_cast<float>(back);
        } else if (sustain_) {
            v.sustained = true;
        } else {
            release(v);
        }
        // Only the first matching voice is handled.
        return;
    }
}

}  // namespace tarnvik_core::stream::subtractive
