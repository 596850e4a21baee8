// The companion program's requests that need the live state, answered by the
// tick a few of each kind a frame: presets and the preset list, the room, the
// layers' channels and part renders. Every refusal is answered and changes
// nothing; the reply goes to the asker from a fresh socket.
#include <algorithm>
#include <filesystem>
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/builtin_presets.hpp"
#include "tarnvik/live/midi_side.hpp"
#include "tarnvik/live/osc_side.hpp"
#include "tarnvik/live/part_render.hpp"
#include "tarnvik/live/slots.hpp"
#include "tarnvik/osc/packets.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/selections.hpp"

namespace tarnvik::live {

namespace {

using osc::Arg;

// A datagram's payload on the loopback interface.
constexpr std::size_t MOST_DATAGRAM_BYTES = 65507;
// Requests of one kind answered in one frame at most: a full queue
// (`osc::ASKS_KEPT`) is answered within two frames, so a request that comes
// after a flood is answered within three, and no frame answers a flood alone.
constexpr int ANSWERS_PER_FRAME = 4;

// Hands the requests waiting in `asks` to `answer`, oldest first, at most
// `ANSWERS_PER_FRAME` of them.
template <class T, class Answer>
void answer_some(osc::AskReceiver<T>& asks, Answer&& answer) {
    // Stops early when the queue is empty, so a frame answers zero to four requests of this kind;
    // the rest wait in the queue for the next frame.
    for (int n = 0; n < ANSWERS_PER_FRAME; ++n) {
        std::optional<T> ask = asks.try_recv();
        if (!ask) return;
        answer(std::move(*ask));
    }
}

// Every answer in this file goes out through here, to the asker's address, with the reply's OSC
// address and its arguments.
void reply(const osc::Address& to, std::string_view address, const std::vector<Arg>& args) {
    osc::send_reply(to, address, args);
}

// Puts `between` only between items: {"A", "C"} with ", " gives "A, C", and an empty list gives an
// empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view between) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += between;
        out += parts[i];
    }
    return out;
}

// A built-in whose layers can't be read counts as not layered, so it stays in a one-channel list.
bool builtin_layered(const BuiltIn& preset) {
    auto read = preset_layers(preset.json, preset.name, "default");
    return read && read->layered;
}

}  // namespace

// [section] the tick's stages

// 14. One video request from the companion, for the video side.
std::optional<osc::VideoAsk> OscSide::video_ask() {
    // Without the OSC service there is no queue, so there is no request.
    if (!service_) return std::nullopt;
    return service_->asks.video.try_recv();
}

// 16. Render requests from the companion: the first starts, the others are
// answered that one runs.
void OscSide::answer_render_request() {
    // A render that has ended answers first, so the next request finds none running.
    if (part_render_ && answer_when_ended(*part_render_)) part_render_.reset();
    // Without the service no render request can be waiting; only the ended render above is
    // answered.
    if (!service_) return;
    const std::string name(product::get().name);
    answer_some(service_->asks.render, [&](osc::RenderAsk&& ask) {
        // While one render runs, each further request is answered "busy" and is not started.
        if (part_render_) return ask.answer("busy", fmt::format("{} is rendering another part.", name));
        Heard heard = bank_.heard_layers();
        // With every layer muted there is nothing to render, so the request is refused before the
        // status line or any state is set.
        if (heard.layers.empty())
            return ask.answer("error", fmt::format("Nothing is heard in {}: every layer is muted.", name));
        ctx_.report.set(fmt::format("Rendering {} for Scribbane.", base::lossy(ask.part.filename().string())));
        // A rate given by the asker wins; otherwise the render uses the rate the builds use.
        const double rate_hz = ask.rate.value_or(builds_.build_rate_hz());
        // The job takes the ask itself, so the asker is answered when the render ends, which the
        // check at the top of a later call finds.
        part_render_ = start_part_render(PartJob{
            .ask = std::move(ask),
            .heard = std::move(heard),
            .touch = midi_.touch_input().empty() ? std::nullopt : std::optional<touch::Touch>(midi_.touch()),
            .spec = bank_.engine_spec(),
            .build = ctx_.seams.build_engine,
            .rate_hz = rate_hz,
        });
    });
}

// 17. Channels requests from the companion.
void OscSide::answer_channels_request() {
    // Each of these three stages does nothing without the service and answers at most four
    // requests of its kind in a call.
    if (service_) answer_some(service_->asks.channels, [&](const osc::ChannelsAsk& ask) { channels_answer(ask); });
}

// 18. Space requests from the companion.
void OscSide::answer_space_request() {
    if (service_) answer_some(service_->asks.space, [&](const osc::SpaceAsk& ask) { space_answer(ask); });
}

// 19. Preset and preset-list requests from the companion.
void OscSide::answer_preset_request() {
    if (service_) answer_some(service_->asks.preset, [&](const osc::PresetAsk& ask) { preset_answer(ask); });
}

// [section] answers

std::vector<std::size_t> OscSide::preset_targets(std::uint8_t channel) const {
    // Channel 0 stands for the whole program, and its only target is the edit slot.
    if (channel == 0) return {bank_.edit_slot()};
    std::vector<std::size_t> targets;
    for (std::size_t s = 0; s < SLOT_COUNT; ++s)
        if (bank_.on()[s] && ((bank_.mix(s).channels >> (channel - 1)) & 1u)) targets.push_back(s);
    return targets;
}

void OscSide::preset_answer(const osc::PresetAsk& ask) {
    // A request without a preset name asks for the list.
    if (!ask.name) {
        presets_answer(ask);
        return;
    }
    const std::string& key = *ask.name;
    const std::string edition(product::get().name);
    auto refuse = [&](const std::string& text) {
        reply(ask.from, "/tq/preset_error", {key, text});
    };
    // Only a key that offered_key accepts for the data home becomes an id; any other key is
    // refused as an unknown preset.
    const std::optional<std::string> id = offered_key(key, ctx_.core.home) ? list_preset_id(key) : std::nullopt;
    if (!id) return refuse(fmt::format("{} has no preset {}.", edition, preset_name_of(key)));
    auto read = presets_.preset_by_id(*id);
    if (!read) {
        // The reason is logged here, while the asker gets only the general refusal.
        preset_error_line(*id, read.error());
        return refuse(fmt::format("Can't open the preset “{}”: the file is damaged or was made by another version of {}.",
                                  preset_name_of(*id), edition));
    }
    const std::string& name = read->name;
    if (ask.channel == 0) {
        // Opening a preset for the whole program is refused with "unsaved" while there are unsaved
        // changes, unless the asker forces it.
        if (!ask.force && bank_.unsaved()) return refuse("unsaved");
        presets_.open_preset(*id);
        ctx_.report.set(fmt::format("Scribbane chose the preset {}.", name));
        bank_.keep_status();
        return reply(ask.from, "/tq/preset_set", {key, name, 0});
    }
    const std::vector<std::size_t> targets = preset_targets(ask.channel);
    // A layered preset can't go onto one channel's layers; this refusal comes before the
    // empty-target check, so it is given even when no layer listens on the channel.
    if (read->layers.layered)
        return refuse(fmt::format("{} has several layers: it is for the whole program, not one layer.", name));
    if (targets.empty()) return refuse(fmt::format("No layer of {} listens on channel {}.", edition, ask.channel));
    const auto changed = [&](std::size_t s) { return bank_.slot_changed(s); };
    // Any changed target refuses the whole request, so no slot is set while another is refused.
    if (!ask.force && std::any_of(targets.begin(), targets.end(), changed)) return refuse("unsaved");
    // Only the preset's first layer is used, and every target gets the same params.
    const tarnvik_core::params::Params& params = read->layers.layers.at(0).params;
    std::vector<std::string> letters;
    for (std::size_t s : targets) {
        // Only the edit slot records the opened preset, which presets_answer uses to find the
        // current preset's id.
        if (s == bank_.edit_slot()) presets_.name_opened(PresetEntry{*id, name});
        bank_.put_sound(s, params, name);
        // Each target's engine build only starts here; the reply does not wait for it.
        bank_.start_build_slot(s);
        letters.push_back(slot_letter(s));
    }
    bank_.layers_touched();
    ctx_.report.set(
        fmt::format("Scribbane chose {} for channel {} (slot {}).", name, ask.channel, joined(letters, ", ")));
    bank_.keep_status();
    reply(ask.from, "/tq/preset_set", {key, name, static_cast<std::int32_t>(ask.channel)});
}

void OscSide::presets_answer(const osc::PresetAsk& ask) {
    // The folder is read once for the current preset's id and for the rows.
    const std::vector<std::filesystem::path> files = preset_files(ctx_.core.home);
    // Targets follow the same rule as in preset_answer, so the current preset is the one that a
    // set request on this channel would replace.
    const std::vector<std::size_t> targets = preset_targets(ask.channel);
    std::string current;
    if (!targets.empty()) {
        const std::size_t first = targets.front();
        const std::string& name = bank_.slot_name(first);
        std::optional<std::string> id;
        const std::optional<PresetEntry>& opened = presets_.opened();
        // The opened id is used when the first target is the edit slot and still carries the
        // opened preset's name; otherwise the first file entry with that name is used.
        if (first == bank_.edit_slot() && opened && opened->name == name) id = opened->id;
        if (!id) {
            for (const PresetEntry& entry : preset_entries(files))
                if (entry.name == name) {
                    id = entry.id;
                    break;
                }
        }
        // When no entry matches, `current` stays empty.
        if (id) current = kept_preset_id(*id);
    }
    bool changed = false;
    if (ask.channel == 0) changed = bank_.unsaved();
    else changed = std::any_of(targets.begin(), targets.end(), [&](std::size_t s) { return bank_.slot_changed(s); });

    const product::Product& edition = product::get();
    const bool whole = ask.channel == 0;
    // The reply starts with the current preset's id and a 0 or 1 changed flag, followed by rows of
    // three arguments: key, name and family.
    std::vector<Arg> args{current, changed ? 1 : 0};
    auto row = [&](std::string key, std::string name, std::string family) {
        args.emplace_back(std::move(key));
        args.emplace_back(std::move(name));
        args.emplace_back(std::move(family));
    };
    row(std::string(STARTING_ID), std::string(edition.start_preset_name), "Session");
    for (const BuiltIn& preset : built_ins())
        if (whole || !builtin_layered(preset)) row("set:" + preset.name, preset.name, preset.family);
    // The start preset and the built-ins, before this mark, are never cut; only the user rows
    // after it can be.
    const std::size_t fixed_args = args.size();
    for (const std::filesystem::path& file : files)
        if (whole || !layers_in(file)) row("file:" + file.native(), shown_stem(file), "Your presets");

    // A list too long for one datagram would never arrive: the last user rows go.
    const std::size_t rows = (args.size() - fixed_args) / 3;
    // Example: with 40 user rows of which 35 fit, kept is 35, left_out is 5, and args is cut to
    // fixed_args + 105.
    const std::size_t kept = osc::rows_that_fit("/tq/presets_list", args, fixed_args, 3, MOST_DATAGRAM_BYTES);
    const std::size_t left_out = rows - kept;
    args.resize(fixed_args + 3 * kept);
    if (left_out > 0)
        std::cerr << fmt::format("The preset list for Scribbane leaves out {} of your presets: it is too long for one message.\n",
                                 left_out);
    reply(ask.from, "/tq/presets_list", args);
}

void OscSide::space_answer(const osc::SpaceAsk& ask) {
    const tarnvik_core::selections::Selector& space = tarnvik_core::selections::SPACE;
    // An unknown name gives null, and the reply lists every space's name; nothing changes.
    const tarnvik_core::selections::Choice* room = space.find(ask.name);
    if (!room) {
        std::vector<std::string> names;
        for (const auto& choice : space.choices) names.emplace_back(choice.name);
        reply(ask.from, "/tq/space_error",
              {ask.name, fmt::format("{} has no space called \"{}\"; its spaces: {}.", product::get().name, ask.name,
                                     joined(names, ", "))});
        return;
    }
    // The status line is set only when this call reports a change; the asker gets space_set either
    // way.
    if (bank_.use_space_everywhere(*room)) {
        ctx_.report.set(fmt::format("Scribbane set the band's room: {}.", room->name));
        bank_.keep_status();
    }
    reply(ask.from, "/tq/space_set", {std::string(room->name)});
}

void OscSide::channels_answer(const osc::ChannelsAsk& ask) {
    const std::vector<std::int64_t>& numbers = ask.channels;
    auto answer = [&](const std::string& text) { reply(ask.from, "/tq/channels_set", {text}); };
    // 0 stands for all channels, and 1 to 16 each stand for one channel.
    const bool in_range = std::all_of(numbers.begin(), numbers.end(), [](std::int64_t n) { return n >= 0 && n <= 16; });
    if (numbers.empty() || !in_range) {
        std::vector<std::string> shown;
        for (std::int64_t n : numbers) shown.push_back(std::to_string(n));
        return answer(fmt::format("Nothing changed: the channels asked for ([{}]) are not one to {} channels, each 1 to "
                                  "16 (0: all).",
                                  joined(shown, ", "), SLOT_COUNT));
    }
    // More channels than slots can't each get a layer, so the request is refused whole.
    if (numbers.size() > SLOT_COUNT)
        return answer(fmt::format("Nothing changed: {} has {} slots, and {} channels were asked for.",
                                  product::get().name, SLOT_COUNT, numbers.size()));

    std::vector<std::size_t> layers;
    for (std::size_t s = 0; s < SLOT_COUNT; ++s)
        if (bank_.on()[s]) layers.push_back(s);
    // The first layer that is on is the one copied into any slot this request adds.
    const std::size_t source = layers.front();
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::int64_t n = numbers[i];
        const std::string label = n == 0 ? std::string("all channels") : fmt::format("channel {}", n);
        // Channel n sets only bit n-1: channel 3 gives mask 4, and 0 gives ALL_CHANNELS.
        const auto mask = n == 0 ? ALL_CHANNELS : static_cast<std::uint16_t>(1u << (n - 1));
        std::size_t s = 0;
        // The i-th number goes to the i-th layer that is on, in slot order.
        if (i < layers.size()) {
            s = layers[i];
            parts.push_back(fmt::format("layer {} (slot {}, {}) on {}", i + 1, slot_letter(s), bank_.slot_name(s), label));
        } else {
            const auto& on = bank_.on();
            // The first slot that is off takes the extra layer. One always exists: here
            // layers.size() equals i, and i < numbers.size() ≤ SLOT_COUNT.
            s = static_cast<std::size_t>(std::find(on.begin(), on.end(), false) - on.begin());
            const std::string copied = bank_.copy_layer(source, s);
            bank_.toggle_layer(s);
            layers.push_back(s);
            // The mask is kept so that a later request can turn this layer off again while it
            // still has this mask.
            companion_added_[s] = mask;
            parts.push_back(fmt::format("layer {} (slot {}, added: {}, as slot {}) on {}", i + 1, slot_letter(s),
                                        copied, slot_letter(source), label));
        }
        bank_.set_channels(s, mask);
    }
    for (std::size_t i = numbers.size(); i < layers.size(); ++i) {
        const std::size_t s = layers[i];
        // Layers the companion did not add, and layers whose mask differs from the one kept, stay
        // on.
        if (companion_added_[s] != bank_.mix(s).channels) continue;
        bank_.toggle_layer(s);
        companion_added_[s].reset();
        parts.push_back(fmt::format("slot {} (added before by Scribbane) turned off", slot_letter(s)));
    }
    bank_.layers_touched();
    // The first part always starts with "layer", because numbers is not empty; the next line
    // capitalizes that first letter.
    std::string summary = joined(parts, "; ") + ".";
    summary[0] = 'L';
    ctx_.report.set(fmt::format("Scribbane set the channels: {}", summary));
    bank_.keep_status();
    answer(summary);
}

}  // namespace tarnvik::live
