// The frames of a video, painted one to two frames ahead of the encoder on a
// job of their own, and the encoder's loop.
//
//   painting job:  frame j ─► paint (scene, or the card's blend) ─► NV12 ─► slot j mod 3
//   this thread:   cancel? ─► slot j ─► writer: picture j, sound of frame j ─► progress
//
// Three slots of a picture and its NV12 bytes are made once: the painter may
// fill the two after the one the encoder is reading. Painting and conversion
// take about 2 ms a tall frame and the encoder several times that, so on two
// cores or more the painting hides behind the encoder.
//
// Sections: [frames] · [ahead] the painting job · [encode]
#include "tarnvik/video/encode.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "tarnvik/base/job.hpp"
#include "tarnvik/video/av_writer.hpp"
#include "tarnvik/video/nv12.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::video::make {

namespace numbers = tarnvik_core::numbers;

namespace {

constexpr double ENCODE_RATE = 30.0;                // frames a second
constexpr std::size_t ENCODE_SOUND_VALUES = 3200;   // a frame's sound: 1600 stereo frames at 48000 Hz
constexpr double ENCODE_FREEZE_S = 0.6;             // after the song's length: the last scene stands still
constexpr double ENCODE_BLEND_S = 0.6;              // then the card fades in over this long
constexpr std::uint64_t ENCODE_SLOTS = 3;           // the one the encoder reads and two painted ahead

}  // namespace

// [frames]
std::uint64_t frame_count(double song_length, bool card) {
    return numbers::round_saturate<std::uint64_t>((song_length + tail_seconds(card)) * ENCODE_RATE);
}

void paint_frame(const draw::Painter& painter, std::uint64_t j, draw::Picture& out) {
    const double t = static_cast<double>(j) / ENCODE_RATE;
    const double length = painter.song.length;
    if (!painter.look.card || t < length + ENCODE_FREEZE_S) {
        painter.scene(t, out);
        return;
    }
    const double a = std::min((t - length - ENCODE_FREEZE_S) / ENCODE_BLEND_S, 1.0);
    const std::vector<std::uint8_t>& card = painter.card.pixels;
    if (a >= 1.0 && out.pixels.size() == card.size()) {
        std::memcpy(out.pixels.data(), card.data(), card.size());  // p + (c − p) × 1 is c
        return;
    }
    painter.scene(length + ENCODE_FREEZE_S, out);
    if (a <= 0.0) return;
    std::uint8_t* p = out.pixels.data();
    for (std::size_t i = 0; i < card.size(); ++i) {
        const double moved = std::round(p[i] + (double(card[i]) - p[i]) * a);
        p[i] = static_cast<std::uint8_t>(std::clamp(moved, 0.0, 255.0));
    }
}

namespace {

// [ahead] Paints and converts the frames in order into the slots, at most
// ENCODE_SLOTS frames ahead of the last one the encoder has let go. Made once per
// encode; leaving stops the job and joins it.
class PaintAhead {
public:
    PaintAhead(const draw::Painter& painter, std::uint64_t frames, Watch& watch) : frames_(frames) {
        const auto w = static_cast<std::uint32_t>(painter.geometry.width);
        const auto h = static_cast<std::uint32_t>(painter.geometry.height);
        for (Slot& slot : slots_) {
            slot.picture = draw::Picture::filled(w, h, {});
            slot.nv12.assign(nv12::bytes_of(w, h), 0);
        }
        job_ = base::Job<bool>::start("video frames", [this, &painter, &watch](base::JobControl& control) {
            return paint(painter, watch, control);
        });
    }
    PaintAhead(const PaintAhead&) = delete;
    PaintAhead& operator=(const PaintAhead&) = delete;
    ~PaintAhead() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        // job_, the last member, goes first: joined before the slots go.
    }

    // Frame j's NV12 bytes once painted; none when painting ended before it
    // (a cancel, or the failure `failure` tells).
    const std::vector<std::uint8_t>* wait_for(std::uint64_t j) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return painted_ > j || ended_; });
        return painted_ > j ? &slots_[j % ENCODE_SLOTS].nv12 : nullptr;
    }
    // The encoder is done with frame j: its slot may be painted again.
    void done_with(std::uint64_t j) {
        {
            std::lock_guard lock(mutex_);
            taken_ = j + 1;
        }
        changed_.notify_all();
    }
    std::string failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    struct Slot {
        draw::Picture picture;
        std::vector<std::uint8_t> nv12;
    };

    bool paint(const draw::Painter& painter, Watch& watch, base::JobControl& control) {
        std::string failure;
        try {
            for (std::uint64_t j = 0; j < frames_; ++j) {
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [&] { return stop_ || j < taken_ + ENCODE_SLOTS; });
                    if (stop_) break;
                }
                if (watch.cancel.load() || control.cancelled()) break;
                Slot& slot = slots_[j % ENCODE_SLOTS];
                paint_frame(painter, j, slot.picture);
                nv12::convert(slot.picture, slot.nv12);
                {
                    std::lock_guard lock(mutex_);
                    painted_ = j + 1;
                }
                changed_.notify_all();
            }
        } catch (const std::exception& e) {  // painting takes no memory: this is out of it
            failure = std::string("memory for the encoder: ") + e.what();
        } catch (...) {
            failure = "memory for the encoder: an unknown failure";
        }
        const bool whole = failure.empty();
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
            failure_ = std::move(failure);
        }
        changed_.notify_all();
        return whole;
    }

    const std::uint64_t frames_;
    Slot slots_[ENCODE_SLOTS];
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t painted_ = 0;  // frames painted: the job writes, the encoder reads (under mutex_)
    std::uint64_t taken_ = 0;    // frames the encoder let go: the encoder writes, the job reads (under mutex_)
    bool stop_ = false;          // the encoder is leaving
    bool ended_ = false;         // the job has painted its last frame, or stopped
    std::string failure_;
    base::Job<bool> job_;        // last: goes first
};

Encoded encode_failed_with(std::string text) { return Encoded{Encoded::End::Failed, std::move(text)}; }

}  // namespace

// [encode]
Encoded encode(const draw::Painter& painter, std::span<const std::int16_t> samples, int fd,
               const EncodeOptions& options, Watch& watch) {
    const std::uint64_t frames = frame_count(painter.song.length, painter.look.card);
    if (options.no_encoder || !encoders_present()) return Encoded{Encoded::End::NoEncoder, {}};

    av::Settings settings;
    settings.width = static_cast<std::uint32_t>(painter.geometry.width);
    settings.height = static_cast<std::uint32_t>(painter.geometry.height);
    settings.hardware = options.hardware;
    settings.fail_at = options.fail_at;
    auto writer = av::Writer::open(fd, settings);
    if (!writer) return encode_failed_with(std::move(writer.error()));

    PaintAhead ahead(painter, frames, watch);
    const auto began = std::chrono::steady_clock::now();
    for (std::uint64_t j = 0; j < frames; ++j) {
        if (watch.cancel.load()) return encode_failed_with(std::string(CANCELLED));
        const std::vector<std::uint8_t>* nv12 = ahead.wait_for(j);
        if (!nv12) {
            if (watch.cancel.load()) return encode_failed_with(std::string(CANCELLED));
            return encode_failed_with(ahead.failure());
        }
        if (auto done = writer->picture(*nv12, j); !done) return encode_failed_with(std::move(done.error()));
        ahead.done_with(j);

        // The sound of this frame; none beyond the sound's end, none after the last frame.
        const std::size_t from = std::size_t(std::min<std::uint64_t>(j * ENCODE_SOUND_VALUES, samples.size()));
        const std::size_t to = std::size_t(std::min<std::uint64_t>((j + 1) * ENCODE_SOUND_VALUES, samples.size()));
        if (to > from)
            if (auto done = writer->sound(samples.subspan(from, to - from)); !done)
                return encode_failed_with(std::move(done.error()));

        const double share = (double(j) + 1.0) / double(frames) * 0.75 + 0.25;
        watch.permille.store(numbers::saturate<std::uint32_t>(share * 1000.0));
        if (j != 0 && j % 30 == 0) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            watch.seconds_left.store(
                numbers::saturate<std::uint32_t>(std::ceil(double(frames - j - 1) * seconds / (double(j) + 1.0))));
        }
    }
    if (auto done = writer->finish(); !done) return encode_failed_with(std::move(done.error()));
    return Encoded{};
}

bool encoders_present() { return av::encoders_present(); }

}  // namespace tarnvik::video::make
