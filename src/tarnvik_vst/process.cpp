// One host block: the host's events, parameter points and tempo become timed
// events for the host render, which then renders exactly the block's frames.
//
//   ProcessData ─► output bus 0 (left, right, or the scratch path) ─► sound lock
//     ─► tempo ─► kept controllers (when due) ─► note events ─► parameter points
//     ─► HostRender::render ─► unlock
//
// Host input is held to its bounds here: negative counts are 0, offsets are
// placed inside the block, values reach integers only through saturating
// rounding (NaN velocity → a release), and points that are not finite are passed over.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "tarnvik_core/numbers.hpp"
#include "tarnvik_vst/params.hpp"
#include "tarnvik_vst/plugin.hpp"

namespace tarnvik_vst {

using namespace vst3;
using tarnvik_core::midi::EventKind;

namespace {

constexpr double LEAST_TEMPO = 20.0;
constexpr double MOST_TEMPO = 400.0;
constexpr std::uint8_t CHANNELS = 16;
constexpr std::uint8_t KEYS = 128;

// A host offset placed inside the block: 0 .. frames − 1 (0 for an empty block).
std::size_t process_offset_in(std::int32_t offset, std::size_t frames) {
    if (frames == 0 || offset <= 0) return 0;
    return std::min(static_cast<std::size_t>(offset), frames - 1);
}

std::uint8_t process_channel(std::int16_t channel) {
    return static_cast<std::uint8_t>(std::clamp<std::int16_t>(channel, 0, CHANNELS - 1));
}

}  // namespace

void Plugin::schedule_block(Sound& sound, const ProcessData& data, std::size_t frames) {
    tarnvik::player::HostRender& render = sound.render;
    if (const ProcessContext* context = data.processContext; context != nullptr) {
        const double tempo = context->tempo;
        if ((context->state & ProcessContext::kTempoValid) != 0 && tempo >= LEAST_TEMPO && tempo <= MOST_TEMPO &&
            tempo != sound.tempo) {
            sound.tempo = tempo;
            render.event(0, 0, EventKind::Tempo{static_cast<float>(tempo)});
        }
    }
    // The kept controllers' values from a state the host gave back, or for a
    // new audio side: at the block's start, so that the block's own points follow.
    if (controls_due_.load(std::memory_order_relaxed) && controls_due_.exchange(false, std::memory_order_acquire)) {
        for (std::size_t i = 0; i < CONTROLS.size(); ++i) {
            if (!CONTROLS[i].kept) continue;
            const auto controller = static_cast<std::uint8_t>(CONTROLS[i].controller);
            render.event(0, 0, EventKind::Control{controller, byte_of(controls_[i].load(std::memory_order_relaxed))});
        }
    }
    if (IEventList* events = data.inputEvents; events != nullptr) {
        const std::int32_t count = events->getEventCount();
        for (std::int32_t i = 0; i < count; ++i) {
            Event e{};
            if (events->getEvent(i, &e) != kResultOk) continue;
            const std::size_t at = process_offset_in(e.sampleOffset, frames);
            if (e.type == Event::kNoteOffEvent) {
                if (e.noteOff.pitch < 0 || e.noteOff.pitch >= KEYS) continue;
                render.event(at, process_channel(e.noteOff.channel),
                             EventKind::NoteOff{static_cast<std::uint8_t>(e.noteOff.pitch)});
            } else if (e.type == Event::kNoteOnEvent) {
                if (e.noteOn.pitch < 0 || e.noteOn.pitch >= KEYS) continue;
                const auto key = static_cast<std::uint8_t>(e.noteOn.pitch);
                const double scaled = static_cast<double>(e.noteOn.velocity) * 127.0;
                const auto velocity = static_cast<std::uint8_t>(
                    std::clamp(tarnvik_core::numbers::round_saturate<std::int32_t>(scaled), 0, 127));
                const std::uint8_t channel = process_channel(e.noteOn.channel);
                if (velocity == 0) {
                    render.event(at, channel, EventKind::NoteOff{key});
                } else {
                    render.event(at, channel, EventKind::NoteOn{key, velocity});
                }
            }
        }
    }
    IParameterChanges* changes = data.inputParameterChanges;
    if (changes == nullptr) return;
    const std::int32_t queues = changes->getParameterCount();
    for (std::int32_t q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (queue == nullptr) continue;
        const ParamID id = queue->getParameterId();
        const std::int32_t points = queue->getPointCount();
        for (std::int32_t p = 0; p < points; ++p) {
            std::int32_t offset = 0;
            double value = 0.0;
            if (queue->getPoint(p, &offset, &value) != kResultOk || !std::isfinite(value)) continue;
            const std::size_t at = process_offset_in(offset, frames);
            if (id < FIRST_OFF) {
                pedals_[id].store(value, std::memory_order_relaxed);
                render.event(at, 0, PEDALS[id].make(byte_of(value)));
            } else if (id < EDITED) {
                for (std::uint8_t channel = 0; channel < CHANNELS; ++channel)
                    for (std::uint8_t key = 0; key < KEYS; ++key) render.event(at, channel, EventKind::NoteOff{key});
                render.event(at, 0, EventKind::Sustain{0});
                render.event(at, 0, EventKind::Sostenuto{0});
                render.event(at, 0, EventKind::Soft{0});
            } else if (id >= FIRST_CONTROL && id < static_cast<ParamID>(PARAMETER_COUNT)) {
                controls_[id - FIRST_CONTROL].store(value, std::memory_order_relaxed);
                if (id == FIRST_CONTROL) {
                    render.event(at, 0, EventKind::Bend{bend_of(value)});
                } else {
                    const auto controller = static_cast<std::uint8_t>(CONTROLS[id - FIRST_CONTROL].controller);
                    render.event(at, 0, EventKind::Control{controller, byte_of(value)});
                }
            }
        }
    }
}

tresult Plugin::process(ProcessData* data) {
    if (data == nullptr) return kResultOk;
    const std::size_t frames = static_cast<std::size_t>(std::max(data->numSamples, 0));
    float* left = nullptr;
    float* right = nullptr;
    if (data->outputs != nullptr && data->numOutputs > 0 && data->symbolicSampleSize == kSample32) {
        AudioBusBuffers& bus = data->outputs[0];
        // A null first or second channel, or a count below 0, is an absent buffer.
        if (bus.channelBuffers32 != nullptr && bus.numChannels > 0) {
            left = bus.channelBuffers32[0];
            if (bus.numChannels >= 2) right = bus.channelBuffers32[1];
            for (std::int32_t c = 2; c < bus.numChannels; ++c)
                if (float* extra = bus.channelBuffers32[c]; extra != nullptr) std::fill_n(extra, frames, 0.0f);
        }
        bus.silenceFlags = 0;
    }
    std::lock_guard lock(sound_lock_);
    if (!sound_) {
        if (left != nullptr) std::fill_n(left, frames, 0.0f);
        if (right != nullptr) std::fill_n(right, frames, 0.0f);
        return kResultOk;
    }
    Sound& sound = *sound_;
    schedule_block(sound, *data, frames);
    if (frames == 0) return kResultOk;
    if (left != nullptr && right != nullptr) {
        sound.render.render({left, frames}, {right, frames});
        return kResultOk;
    }
    // One channel (or only one of two present) gets the mono mix; none: time still moves on.
    float* only = left != nullptr ? left : right;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(frames - done, SCRATCH_FRAMES);
        sound.render.render({sound.left.get(), n}, {sound.right.get(), n});
        if (only != nullptr)
            for (std::size_t i = 0; i < n; ++i) only[done + i] = (sound.left[i] + sound.right[i]) * 0.5f;
        done += n;
    }
    return kResultOk;
}

}  // namespace tarnvik_vst
