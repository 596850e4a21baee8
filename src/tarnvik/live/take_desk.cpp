// The take desk: the keyboard's take (record, replay once or round and
// round), Record, which keeps what the instrument plays as files, and the
// Files choices.
#include "tarnvik/live/take_desk.hpp"

#include <fmt/format.h>

#include <thread>

#include "tarnvik/live/sound/slot_bank.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/sentence.hpp"

namespace tarnvik::live {

TakeDesk::TakeDesk(Context context, const SlotBank& bank, const MidiSide& midi)
    : ctx_(context), bank_(bank), midi_(midi) {}

// The first press arms the keyboard recorder and stops any replay; the second takes the played
// notes out and makes them the take.
void TakeDesk::take_record() {
    keytake::KeyTake& recorder = *ctx_.output.player->take;
    if (!recorder.recording()) {
        takes_.playing.reset();  // stops the replay
        recorder.arm();
        ctx_.report.set("Recording the keyboard: play, then Stop. It starts at the first note.");
        return;
    }
    // The take ends at the clock's position `lead` frames ahead.
    const std::uint64_t end = ctx_.output.player->clock->ahead(ctx_.output.player->lead);
    // A `take_out` that yields none is treated as an empty list, which then counts as nothing
    // played.
    const std::vector<keytake::Played> played = recorder.take_out().value_or(std::vector<keytake::Played>{});
    std::optional<keytake::Take> take = keytake::Take::finish(played, end, ctx_.output.player->clock->rate);
    // When no take can be finished, the previous take stays in place.
    if (!take) {
        ctx_.report.set("Nothing was played: the take before is kept.");
        return;
    }
    takes_.take = std::make_shared<const keytake::Take>(std::move(*take));
    ctx_.report.set(fmt::format("Took {}: Play plays it{}.", take_summary(*takes_.take), loop_text()));
}

void TakeDesk::take_play() {
    // Pressing Play while the keyboard is recording first ends the recording, so the new take is
    // what plays.
    if (ctx_.output.player->take->recording()) take_record();
    // Play toggles: a replay still running is stopped instead of restarted.
    if (takes_.playing) {
        takes_.playing.reset();
        ctx_.report.set("The keyboard's take stopped.");
        return;
    }
    if (!takes_.take) {
        ctx_.report.set("No take yet: Rec, play a few keys, then Stop.");
        return;
    }
    ctx_.report.set(fmt::format("Playing {}{}.", take_summary(*takes_.take), loop_text()));
    // The loop flag object itself is handed over, not its current value, together with the shared
    // take.
    takes_.playing = keytake::play(keytake::Replay{
        .take = takes_.take,
        .events = ctx_.output.player->events,
        .thru = midi_.thru(),
        .clock = ctx_.output.player->clock,
        .lead_frames = ctx_.output.player->lead,
        .channel = bank_.published_channel(),
        .loop = takes_.take_loop,
    });
}

void TakeDesk::take_loop() {
    // Relaxed ordering is used because the flag guards no other data.
    const bool on = !takes_.take_loop->load(std::memory_order_relaxed);
    takes_.take_loop->store(on, std::memory_order_relaxed);
    ctx_.report.set(on ? "Loop on: Play plays the keyboard's take round and round."
                       : "Loop off: Play plays the keyboard's take once.");
}

std::string TakeDesk::loop_text() const {
    return takes_.take_loop->load(std::memory_order_relaxed) ? ", round and round" : "";
}

// Without this reset, Play after a finished single replay would report "stopped" instead of
// playing again.
void TakeDesk::end_finished_replay() {
    if (takes_.playing && takes_.playing->done()) takes_.playing.reset();
}

void TakeDesk::record() {
    // In host mode Record does nothing, and says nothing.
    if (ctx_.output.mode == player::OutputMode::Host) return;
    const auto state = ctx_.output.player->stats->record_state.load(std::memory_order_acquire);
    const bool fade = takes_.file_ending == tarnvik_core::loudness::FileEnding::FadeOut;
    // A record state of 0 means off, and a press arms Record. With the FadeOut ending it asks for
    // an 8 s fade after the last note.
    if (state == 0) {
        (void)ctx_.output.player->cmd.send(player::Cmd{player::Cmd::Record{fade ? std::optional(8.0) : std::nullopt, true}});
        ctx_.report.set(fmt::format(
            "Record is ready. The first note starts the take, and it ends by itself {}. Press Record again to switch "
            "it off.",
            fade ? "when the sound has died, or faded out 8 s after the last note" : "when the sound has died"));
        return;
    }
    (void)ctx_.output.player->cmd.send(player::Cmd{player::Cmd::Record{std::nullopt, false}});
    // State 1 is armed with no take begun; any higher state has a take in progress, which the
    // render side fades over 4 s.
    ctx_.report.set(state == 1 ? "Record is off."
                               : "Ending the take. It fades out over 4 s; press Record again to end it at once.");
}

// Levels are searched first, then endings. A key matching neither changes nothing and reports
// nothing.
void TakeDesk::choose_file_option(std::string_view key) {
    for (const auto& choice : tarnvik_core::loudness::FILE_LEVELS) {
        if (choice.name != key) continue;
        takes_.file_level = choice.level;
        ctx_.report.set(fmt::format("Files: {} ({}).", choice.name, choice.description));
        return;
    }
    for (const auto& choice : FILE_ENDINGS) {
        if (choice.name != key) continue;
        takes_.file_ending = choice.ending;
        ctx_.report.set(fmt::format("Files: {} ({}).", choice.name, choice.description));
        return;
    }
}

// The render thread's recording messages gathered into takes.
void TakeDesk::collect_takes(bool final) {
    // Drains every waiting message in one call.
    while (std::optional<player::Rec> rec = ctx_.output.player->recs.try_recv()) {
        std::visit(
            [&](auto& message) {
                using M = std::decay_t<decltype(message)>;
                if constexpr (std::is_same_v<M, player::Rec::Begin>) {
                    // A take still open is finished first: nothing recorded is thrown away.
                    finish_take(0, final);
                    takes_.recording = Take{};
                    takes_.recording->blocks.push_back(message.samples.to_vector());
                    ctx_.report.set("Recording. It ends by itself when the sound has died; Record ends it now.");
                } else if constexpr (std::is_same_v<M, player::Rec::Audio>) {
                    if (takes_.recording) takes_.recording->blocks.push_back(message.samples.to_vector());
                } else if constexpr (std::is_same_v<M, player::Rec::Event>) {
                    if (takes_.recording) takes_.recording->events.push_back({message.at, message.channel, message.kind});
                } else {
                    // The remaining message kind ends the take, trimming `cut_frames`.
                    finish_take(message.cut_frames, final);
                }
            },
            rec->value);
    }
    // On the final call, a take still open without an end message is saved with nothing cut.
    if (final) finish_take(0, true);
}

void TakeDesk::finish_take(std::uint64_t cut_frames, bool final) {
    if (!takes_.recording) return;
    Take take = std::move(*takes_.recording);
    takes_.recording.reset();
    const double rate_hz = ctx_.output.player->clock->rate;
    // The final save runs on this thread, since `close_takes` clears the jobs straight afterwards;
    // otherwise a background job writes the take.
    if (final) {
        JobResult saved = save_take(std::move(take), cut_frames, rate_hz, ctx_.core.recordings, takes_.file_level);
        ctx_.report.set(saved ? std::move(*saved)
                              : fmt::format("The take could not be saved: {}.", without_full_stops(saved.error())));
        return;
    }
    // The folder and level are captured by value, so a later Files choice does not change a take
    // already handed over.
    takes_.jobs.push_back(base::Job<std::string>::start(
        "a take writer", [take = std::move(take), cut_frames, rate_hz, folder = ctx_.core.recordings,
                          level = takes_.file_level](base::JobControl&) mutable {
            return save_take(std::move(take), cut_frames, rate_hz, folder, level);
        }));
    ctx_.report.set("Writing the take.");
}

void TakeDesk::collect_finished_jobs() {
    // `erase` returns the next iterator; when several jobs finish in one call, the last one's
    // report replaces the earlier ones.
    for (auto it = takes_.jobs.begin(); it != takes_.jobs.end();) {
        std::optional<JobResult> result = it->poll();
        if (!result) {
            ++it;
            continue;
        }
        ctx_.report.set(*result ? std::move(**result) : fmt::format("record: {}", result->error()));
        it = takes_.jobs.erase(it);
    }
}

void TakeDesk::close_takes() {
    // State 2 means a take is running. The first message starts its fade and the second ends it at
    // once; the sleep gives the render thread time to send its end message before the final
    // collection.
    if (ctx_.output.player->stats->record_state.load(std::memory_order_acquire) == 2) {
        for (int off = 0; off < 2; ++off)
            (void)ctx_.output.player->cmd.send(player::Cmd{player::Cmd::Record{std::nullopt, false}});
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    collect_takes(true);
    takes_.jobs.clear();  // each writer is waited for as it goes
    takes_.playing.reset();
}

void TakeDesk::add_view(LiveView& view) const {
    const player::Player& playing = *ctx_.output.player;
    // One relaxed read feeds both fields, so the pacing and the take view always agree.
    const std::uint8_t record_state = playing.stats->record_state.load(std::memory_order_relaxed);
    view.pacing.record_state = record_state;
    view.take = TakeView{
        .have_take = take() != nullptr,
        .replaying = replaying(),
        .looping = looping(),
        .summary = take() ? take_summary(*take()) : std::string(),
        .recording_keyboard = playing.take->recording(),
        .record_state = record_state,
        .writing = writing(),
        .rendering = false,
        .file_level = std::string(file_level().name()),
        .file_ending = std::string(tarnvik_core::loudness::name(file_ending())),
    };
}

}  // namespace tarnvik::live
