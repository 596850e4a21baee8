// The live state's takes: the keyboard's take (record, replay once or round
// and round) and Record, which keeps what the instrument plays as files.
#include <fmt/format.h>

#include <thread>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/takes.hpp"
#include "tarnvik/sentence.hpp"

namespace tarnvik::live {
// A toggle. When not recording, it stops any replay and arms the recorder. Otherwise it finishes
// the take, ending at the clock's current frame plus the player's lead. An empty take keeps the
// one before.
void App::take_record() {
    keytake::KeyTake& recorder = *output.player->take;
    if (!recorder.recording()) {
        takes.playing.reset();  // stops the replay
        recorder.arm();
        core.status.set("Recording the keyboard: play, then Stop. It starts at the first note.");
        return;
    }
    const std::uint64_t end = output.player->clock->now() + output.player->lead;
    // A take-out that yields nothing is treated as no notes played.
    const std::vector<keytake::Played> played = recorder.take_out().value_or(std::vector<keytake::Played>{});
    std::optional<keytake::Take> take = keytake::Take::finish(played, end, output.player->clock->rate);
    if (!take) {
        core.status.set("Nothing was played: the take before is kept.");
        return;
    }
    // Held by a shared pointer that the replay also receives, so a replay can keep its take while
    // a new one replaces it here.
    takes.take = std::make_shared<const keytake::Take>(std::move(*take));
    core.status.set(fmt::format("Took {}: Play plays it{}.", take_summary(*takes.take), loop_text()));
}

// While recording, the recording is finished first, so the notes just played become the take. Then
// Play toggles: it stops a running replay, shows a hint when there is no take, and otherwise
// starts the take.
void App::take_play() {
    if (output.player->take->recording()) take_record();
    if (takes.playing) {
        takes.playing.reset();
        core.status.set("The keyboard's take stopped.");
        return;
    }
    if (!takes.take) {
        core.status.set("No take yet: Rec, play a few keys, then Stop.");
        return;
    }
    core.status.set(fmt::format("Playing {}{}.", take_summary(*takes.take), loop_text()));
    // The replay gets the same loop flag object that take_loop flips.
    takes.playing = keytake::play(keytake::Replay{
        .take = takes.take,
        .events = output.player->events,
        .thru = midi.thru,
        .clock = output.player->clock,
        .lead_frames = output.player->lead,
        .channel = sound_.published_channel(),
        .loop = takes.take_loop,
    });
}

void App::take_loop() {
    const bool on = !takes.take_loop->load(std::memory_order_relaxed);
    takes.take_loop->store(on, std::memory_order_relaxed);
    core.status.set(on ? "Loop on: Play plays the keyboard's take round and round."
                       : "Loop off: Play plays the keyboard's take once.");
}

std::string App::loop_text() const {
    return takes.take_loop->load(std::memory_order_relaxed) ? ", round and round" : "";
}

// 2. A keyboard-take replay that has played to its end is let go.
void App::end_finished_replay() {
    if (takes.playing && takes.playing->done()) takes.playing.reset();
}

// State 0 arms Record and sends an 8 s fade only when the file ending is FadeOut. Any other state
// sends off: state 1 is armed and turns off, and other states are ending a take, where a second
// press ends it at once. Send results are ignored.
void App::record() {
    if (output.mode == player::OutputMode::Host) return;
    const auto state = output.player->stats->record_state.load(std::memory_order_acquire);
    const bool fade = takes.file_ending == tarnvik_core::loudness::FileEnding::FadeOut;
    if (state == 0) {
        (void)output.player->cmd.send(player::Cmd{player::Cmd::Record{fade ? std::optional(8.0) : std::nullopt, true}});
        core.status.set(fmt::format(
            "Record is ready. The first note starts the take, and it ends by itself {}. Press Record again to switch "
            "it off.",
            fade ? "when the sound has died, or faded out 8 s after the last note" : "when the sound has died"));
        return;
    }
    (void)output.player->cmd.send(player::Cmd{player::Cmd::Record{std::nullopt, false}});
    core.status.set(state == 1 ? "Record is off."
                               : "Ending the take. It fades out over 4 s; press Record again to end it at once.");
}

// 10. The render thread's recording messages gathered into takes.
void App::collect_takes(bool final) {
    // Drains every waiting message. Begin finishes any open take and starts a new one with its
    // first block. Audio and events with no open take are dropped. The remaining message finishes
    // the take, cut by `cut_frames`.
    while (std::optional<player::Rec> rec = output.player->recs.try_recv()) {
        std::visit(
            [&](auto& message) {
                using M = std::decay_t<decltype(message)>;
                if constexpr (std::is_same_v<M, player::Rec::Begin>) {
                    // A take still open is finished first: nothing recorded is thrown away.
                    finish_take(0, final);
                    takes.recording = Take{};
                    takes.recording->blocks.push_back(message.samples.to_vector());
                    core.status.set("Recording. It ends by itself when the sound has died; Record ends it now.");
                } else if constexpr (std::is_same_v<M, player::Rec::Audio>) {
                    if (takes.recording) takes.recording->blocks.push_back(message.samples.to_vector());
                } else if constexpr (std::is_same_v<M, player::Rec::Event>) {
                    if (takes.recording) takes.recording->events.push_back({message.at, message.channel, message.kind});
                } else {
                    finish_take(message.cut_frames, final);
                }
            },
            rec->value);
    }
    // On the final pass, a take still open after the drain is saved as well.
    if (final) finish_take(0, true);
}

// A final save runs here on this thread and reports its result straight away. Otherwise a
// background job writes the take, and collect_finished_jobs reports it.
void App::finish_take(std::uint64_t cut_frames, bool final) {
    if (!takes.recording) return;
    Take take = std::move(*takes.recording);
    takes.recording.reset();
    const double rate_hz = output.player->clock->rate;
    if (final) {
        JobResult saved = save_take(std::move(take), cut_frames, rate_hz, core.recordings, takes.file_level);
        core.status.set(saved ? std::move(*saved)
                              : fmt::format("The take could not be saved: {}.", without_full_stops(saved.error())));
        return;
    }
    takes.jobs.push_back(base::Job<std::string>::start(
        "a take writer", [take = std::move(take), cut_frames, rate_hz, folder = core.recordings,
                          level = takes.file_level](base::JobControl&) mutable {
            return save_take(std::move(take), cut_frames, rate_hz, folder, level);
        }));
    core.status.set("Writing the take.");
}

// 12. Finished background jobs: take writers, impulse responses, part renders.
void App::collect_finished_jobs() {
    // `erase` returns the next iterator, so the loop stays valid while finished jobs are removed.
    for (auto it = takes.jobs.begin(); it != takes.jobs.end();) {
        std::optional<JobResult> result = it->poll();
        if (!result) {
            ++it;
            continue;
        }
        core.status.set(*result ? std::move(**result) : fmt::format("record: {}", result->error()));
        it = takes.jobs.erase(it);
    }
}

void App::close_takes() {
    // State 2 is a take that is fading out. Two off commands end it at once, as a second Record
    // press does. The pause gives the render thread time to send its last messages before the
    // final collection.
    if (output.player->stats->record_state.load(std::memory_order_acquire) == 2) {
        for (int off = 0; off < 2; ++off)
            (void)output.player->cmd.send(player::Cmd{player::Cmd::Record{std::nullopt, false}});
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    collect_takes(true);
    takes.jobs.clear();  // each writer is waited for as it goes
    takes.playing.reset();
}

}  // namespace tarnvik::live
