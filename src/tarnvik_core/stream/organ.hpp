#pragma once
// The tonewheel organ engine.
//
//   events ─► keys on three manuals (upper, lower, pedal) ─► timed contacts with bounce
//          ─► wheel mixes ─► 91 wheels ─► vibrato bus ─► scanner ─┐
//                                       ─► dry bus + percussion ───┴─► swell ─► drive
//          ─► rotating speaker (or mono to both sides) ─► equaliser ─► room ─► output level
//
// A key press starts no voice: each of the key's contacts (one per drawbar,
// two on the pedal) closes at its own moment within 1.5 to 5 ms, may chatter
// up to three times, and connects one wheel to a bus (the mixes of
// tarnvik_core::organ::Mixes). A release opens them within 2.5 ms, half of them with one
// bounce. Contact changes wait in a heap ordered by frame and scheduling
// order; each press or release bumps the key's counter so that changes of a
// press that was already released are stale, dropped when due. One SplitMix64
// generator draws every contact time, so a render repeats for a seed.
//
// The heap has a fixed room, reserved with the engine, for every key's
// changes at once: only a key's latest press or release can still matter, so
// when the room is full the stale changes leave and room enough is free. A
// pile of notes at one instant thus takes bounded memory and no contact
// change that matters is ever lost (a lost opening would leave a note
// sounding for ever).
//
// Built on a worker (everything is allocated then), then used by one thread
// at a time; rendering never allocates for contact changes, and for events
// only when more are pending than ever before.
//
// Sections (organ.cpp): [section] building · [section] settings · [section] keys and contacts
//   · [section] controllers · [section] choosing this engine
// Sections (organ_render.cpp): [section] frame loop · [section] effect chain · [section] interface
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik_core/eq.hpp"
#include "tarnvik_core/kernel.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/organ/drive.hpp"
#include "tarnvik_core/organ/mixes.hpp"
#include "tarnvik_core/organ/scanner.hpp"
#include "tarnvik_core/organ/speaker.hpp"
#include "tarnvik_core/organ/wheels.hpp"
#include "tarnvik_core/random.hpp"
#include "tarnvik_core/stream/engine.hpp"
#include "tarnvik_core/stream/events.hpp"
#include "tarnvik_core/stream/organ_setup.hpp"
#include "tarnvik_core/stream/room.hpp"

namespace tarnvik_core::params {
struct Params;
}

namespace tarnvik_core::stream::organ {

// One timed contact change.
struct Change {
    uint64_t at;      // absolute frame, on the engine's clock
    uint64_t seq;     // scheduling order; unique
    uint8_t manual;   // 0..2
    uint8_t key;      // folded key number
    uint8_t contact;  // 0..8
    bool closed;      // true: the contact closes; false: it opens
    uint32_t press;   // the key's press counter when scheduled

    friend constexpr auto operator<=>(const Change&, const Change&) = default;
};

class OrganEngine final : public Engine {
public:
    // The most contact changes one press schedules for one contact (a closing
    // and three chatters of two changes; a release schedules at most three).
    static constexpr size_t changes_per_contact = 7;
    // Room for the changes of every key's latest press or release at once.
    static constexpr size_t changes_room = 3 * 128 * 9 * changes_per_contact;

    OrganEngine(const params::Params& params, double rate, uint64_t seed);

    // Engine interface.
    void event(size_t offset, midi::EventKind kind) override;
    void process(std::span<float> left, std::span<float> right) override;
    bool pieces() override;
    void process_piece(std::span<float> left, std::span<float> right) override;
    bool idle() const override;
    size_t active_voices() const override;
    void event_on(size_t offset, uint8_t channel, midi::EventKind kind) override;
    bool retune(const params::Params& params) override;
    std::optional<TakenRoom> take_room() override;

    // Renders n <= 1024 frames into the first n samples of both buffers.
    void run(std::span<float> left, std::span<float> right, size_t n) noexcept;

    // Applies one event now, at absolute frame `t`.
    void event_at(uint64_t t, uint8_t channel, const midi::EventKind& kind) noexcept;
    void note_off(uint64_t t, uint8_t channel, uint8_t key) noexcept;
    void schedule(uint64_t at, uint8_t manual, uint8_t key, uint8_t contact, bool closed) noexcept;
    // Adopts new settings; held keys keep their contacts.
    void take(const Setup& setup);
    // A live change: new settings at the engine's rate, the mixes rebuilt from
    // the closed contacts, the sound gliding there at the click rate.
    void retune_with(const params::Params& params);
    // One contact's share of the mixes (see tarnvik_core::organ::Mixes).
    void contribute(size_t manual, uint8_t key, size_t slot, double level) noexcept {
        mixes_.contribute(manual, key, slot, level);
    }
    void add(size_t bus, int wheel, double amount) noexcept { mixes_.add(bus, wheel, amount); }

    // The frame loop over the sorted events, plain or with the AVX2 generator:
    // how many events it applied and whether every bus sample was exactly 0.
    struct Generated {
        size_t applied;
        bool silent;
    };
    Generated generate_plain(std::span<const events::Event> events, size_t n) noexcept;
    Generated generate_avx2(std::span<const events::Event> events, size_t n) noexcept;

    // For tests and measurements.
    uint64_t clock() const noexcept { return clock_; }
    bool held(size_t manual, uint8_t key) const noexcept { return held_[manual][key]; }
    bool contact(size_t manual, uint8_t key, size_t c) const noexcept { return contacts_[manual][key][c]; }
    double level(size_t manual, uint8_t key) const noexcept { return levels_[manual][key]; }
    std::span<const Change> pending() const noexcept { return changes_; }  // in heap order, stale ones too
    const tarnvik_core::organ::Mixes& mixes() const noexcept { return mixes_; }
    double perc_env() const noexcept { return perc_env_; }
    double swell() const noexcept { return swell_; }
    uint64_t quiet() const noexcept { return quiet_; }
    const tarnvik_core::organ::Scanner& scanner() const noexcept { return scanner_; }
    const tarnvik_core::organ::Drive* drive_stage() const noexcept { return drive_stage_ ? &*drive_stage_ : nullptr; }
    const tarnvik_core::organ::RotarySpeaker* speaker() const noexcept { return speaker_ ? &*speaker_ : nullptr; }
    const std::string& room_name() const noexcept { return room_name_; }
    bool has_room() const noexcept { return room_ != nullptr; }
    // Chooses the frame loop's form (tests compare them); by default the best one.
    void use_kernel(tarnvik_core::Kernel kernel) noexcept { kernel_ = kernel; }

private:
    struct Manual {
        uint8_t index;
        uint8_t top;  // highest key after folding
    };
    Manual manual_of(uint8_t channel) const noexcept;
    static uint8_t fold(uint8_t key, uint8_t top) noexcept;
    uint64_t frames(double ms, double u) noexcept;
    void press(uint64_t t, const Manual& manual, uint8_t key, uint8_t velocity) noexcept;
    void release(uint64_t t, uint8_t manual, uint8_t key) noexcept;
    void release_all(uint64_t t) noexcept;
    void control(uint64_t t, uint8_t controller, uint8_t value) noexcept;
    void apply_due(uint64_t now) noexcept;
    bool stale(const Change& change) const noexcept { return change.press != presses_[change.manual][change.key]; }
    void drop_stale() noexcept;
    bool any_held() const noexcept;
    template <tarnvik_core::Kernel kernel>
    Generated frame_loop(std::span<const events::Event> events, size_t n) noexcept;
    void effects(std::span<float> left, std::span<float> right, size_t n) noexcept;
    void through_swell(size_t n) noexcept;  // the buses through the swell pedal into the dry bus

    // Time
    uint64_t clock_ = 0;
    events::Queue queue_;
    std::vector<Change> changes_; // a min-heap on (at, seq), never above changes_room
    uint64_t next_seq_ = 0;
    random::SplitMix64 rng_;
    // Keys
    std::array<std::array<bool, 128>, 3> held_{};
    std::array<std::array<uint32_t, 128>, 3> presses_{};
    std::array<std::array<double, 128>, 3> levels_{};
    std::array<std::array<std::array<bool, 9>, 128>, 3> contacts_{};
    uint64_t upper_down_ = 0;
    size_t held_count_ = 0;  // keys held on the three manuals together
    // Sound
    tarnvik_core::organ::Wheels wheels_;
    tarnvik_core::organ::Mixes mixes_;
    // Percussion
    double perc_decay_ = 1.0;
    double perc_env_ = 0.0;
    // Settings
    bool manuals_ = false;
    double velocity_ = 0.0;
    uint64_t vibrato_;
    // Effects
    tarnvik_core::organ::Scanner scanner_;
    std::optional<tarnvik_core::organ::Drive> drive_stage_;
    std::optional<tarnvik_core::organ::RotarySpeaker> speaker_;
    std::optional<eq::Eq> eq_;
    std::shared_ptr<room::Room> room_;  // made with the engine, so handing it over allocates nothing
    std::string room_name_;
    float gain_;
    bool level_taken_ = false;
    bool piece_mode_ = false;
    // Swell
    double swell_target_ = 1.0;
    double swell_ = 1.0;
    double swell_coef_;
    double bass_ = 0.0;
    double bass_coef_;
    double swell_seen_ = 1.0;
    double boost_ = 1.0;
    // Buffers of one block
    std::vector<double> vibrato_bus_, dry_bus_, perc_bus_, left_, right_;
    double rate_;
    uint64_t seed_;
    uint64_t quiet_ = 0x7fffffffffffffffull;
    tarnvik_core::Kernel kernel_;
};

// True when the parameter set selects the tonewheel organ (`engine` rounds to 1).
bool wanted(const params::Params& params);

// True for the 37 rows that can change on a running tonewheel organ.
bool live_knob(std::string_view name);

}  // namespace tarnvik_core::stream::organ
