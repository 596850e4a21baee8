#include "tarnvik/platform/alsa_exclusive.hpp"

#include <alsa/asoundlib.h>
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

#include "tarnvik/platform/device_reservation.hpp"
#include "tarnvik/platform/midi_jack.hpp"
#include "tarnvik/platform/shared_device.hpp"
#include "tarnvik/platform/system_mixer.hpp"

namespace tarnvik::exclusive {

namespace {

constexpr snd_pcm_uframes_t MIN_PERIOD_FRAMES = 128;
constexpr unsigned PERIODS = 2;
constexpr int WRITE_WAIT_MS = 500;

constexpr snd_pcm_format_t ALSA_FORMATS[] = {SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S32_LE,
                                             SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S16_LE};

template <class T, void (*Free)(T*)>
struct Freed {
    T* p = nullptr;
    Freed() = default;
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
    ~Freed() {
        if (p != nullptr) Free(p);
    }
};
void free_hw(snd_pcm_hw_params_t* p) { snd_pcm_hw_params_free(p); }
void free_sw(snd_pcm_sw_params_t* p) { snd_pcm_sw_params_free(p); }
using HwParams = Freed<snd_pcm_hw_params_t, free_hw>;
using SwParams = Freed<snd_pcm_sw_params_t, free_sw>;

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct MixerCloser {
    void operator()(snd_mixer_t* m) const { snd_mixer_close(m); }
};
using Mixer = std::unique_ptr<snd_mixer_t, MixerCloser>;

// The card's name as its driver gives it; the PCM's name for a PCM without a card.
std::string device_name(const Target& target) {
    char* name = nullptr;
    if (target.card < 0 || snd_card_get_name(target.card, &name) < 0 || name == nullptr) return target.pcm;
    std::string out = name;
    std::free(name);
    return out;
}

// The card is reserved (when it has a number), then its PCM opened without
// waiting for a busy device.
struct Taken {
    std::unique_ptr<platform::DeviceReservation> reservation;
    Pcm pcm;
};

std::expected<Taken, std::string> take(const Target& target, const std::string& name, std::uint32_t rate) {
    Taken taken;
    if (target.card >= 0) {
        auto reserved = platform::reserve_audio_card(target.card);
        if (reserved) {
            taken.reservation = std::move(*reserved);
        } else if (reserved.error() == platform::ReserveFailure::Refused) {
            return std::unexpected(shared_out::in_use_text(name));
        }
    }
    snd_pcm_t* pcm = nullptr;
    // The PCM may be the ALSA library's JACK plugin, whose JACK library would
    // write its own lines over the status line when the server goes.
    platform::midi::silence_jack_library();
    const int opened = snd_pcm_open(&pcm, target.pcm.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (opened < 0) return std::unexpected(open_failure_text(name, opened, rate));
    // It stays non-blocking: a write never waits, only snd_pcm_wait does, and
    // it is bounded (a device that stops taking samples would hold a blocking write forever).
    taken.pcm.reset(pcm);
    return taken;
}

// The stereo, interleaved configuration at exactly `rate`, not resampled;
// false when the device does not run at that rate.
bool stereo_at(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, std::uint32_t rate) {
    return snd_pcm_hw_params_any(pcm, hw) >= 0 && snd_pcm_hw_params_set_rate_resample(pcm, hw, 0) >= 0 &&
           snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
           snd_pcm_hw_params_set_channels(pcm, hw, 2) >= 0 && snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) >= 0;
}

// Whether the configuration takes format `f`. 32-bit integers count as the
// "32 bits" format unless the device says fewer bits are significant; the
// left-justified 24 in 32 is right for either.
bool takes(snd_pcm_t* pcm, const snd_pcm_hw_params_t* hw, FormatIndex f) {
    HwParams trial;
    if (snd_pcm_hw_params_malloc(&trial.p) < 0) return false;
    snd_pcm_hw_params_copy(trial.p, hw);
    if (snd_pcm_hw_params_set_format(pcm, trial.p, ALSA_FORMATS[f]) < 0) return false;
    if (f == INT32) {
        const int bits = snd_pcm_hw_params_get_sbits(trial.p);
        return bits <= 0 || bits >= 32;
    }
    return true;
}

class AlsaStream final : public Stream {
public:
    AlsaStream(Taken taken, std::size_t frames, std::size_t frame_bytes)
        : taken_(std::move(taken)), frames_(frames), silence_(frames * frame_bytes) {}
    ~AlsaStream() override {
        snd_pcm_drop(taken_.pcm.get());
        taken_.pcm.reset();  // the PCM is closed before the card is handed back
        taken_.reservation.reset();
    }

    Io start(std::span<const std::byte> silence) override {
        if (!write_all(silence)) return Io::Lost;
        return snd_pcm_start(taken_.pcm.get()) < 0 ? Io::Lost : Io::Ok;
    }

    Io wait(int timeout_ms) override {
        if (taken_.reservation && taken_.reservation->lost()) return Io::Lost;
        const int r = snd_pcm_wait(taken_.pcm.get(), timeout_ms);
        if (r == 1) return Io::Ok;
        if (r == 0) return Io::Lost;  // no room within the wait: the device stopped playing
        return failed(r);
    }

    // An underrun on the way is mended and the rest of the period follows
    // the mend's silence: the device gets every frame the tap shows, the
    // silence of the underrun between them.
    Io write(std::span<const std::byte> period) override {
        const auto* data = period.data();
        snd_pcm_uframes_t left = frames_;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WRITE_WAIT_MS);
        Io came = Io::Ok;
        while (left > 0) {
            const snd_pcm_sframes_t n = snd_pcm_writei(taken_.pcm.get(), data, left);
            if (n == -EAGAIN) {
                // No room although the wait said so: give it a while, then the device counts as gone.
                if (std::chrono::steady_clock::now() > until || snd_pcm_wait(taken_.pcm.get(), WRITE_WAIT_MS) == 0) {
                    return Io::Lost;
                }
                continue;
            }
            if (n < 0) {
                came = failed(static_cast<int>(n));
                // A device that underruns again and again within one period is gone.
                if (came == Io::Lost || std::chrono::steady_clock::now() > until) return Io::Lost;
                continue;
            }
            left -= static_cast<snd_pcm_uframes_t>(n);
            data += static_cast<std::size_t>(n) * (silence_.size() / frames_);
        }
        return came;
    }

    // The library's delay: from the next frame written to the one the device plays now.
    std::optional<std::uint64_t> queued() noexcept override {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(taken_.pcm.get(), &delay) < 0) return std::nullopt;
        return delay > 0 ? static_cast<std::uint64_t>(delay) : 0;
    }

private:
    bool write_all(std::span<const std::byte> period) { return write(period) == Io::Ok; }

    // An underrun is mended in place: prepared again, one silent period, started.
    Io failed(int error) {
        if (error != -EPIPE) return Io::Lost;  // -ENODEV, -ESTRPIPE, -EIO and the rest
        snd_pcm_t* pcm = taken_.pcm.get();
        if (snd_pcm_prepare(pcm) < 0) return Io::Lost;
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm, silence_.data(), frames_);
        if (n != static_cast<snd_pcm_sframes_t>(frames_) || snd_pcm_start(pcm) < 0) return Io::Lost;
        return Io::Underrun;
    }

    Taken taken_;
    std::size_t frames_;
    std::vector<std::byte> silence_;
};

// The card's volume element: "Master", else "PCM", with a playback volume.
snd_mixer_elem_t* volume_element(snd_mixer_t* mixer, std::string* name) {
    for (const char* candidate : {"Master", "PCM"}) {
        snd_mixer_selem_id_t* sid;
        snd_mixer_selem_id_alloca(&sid);
        snd_mixer_selem_id_set_name(sid, candidate);
        snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, sid);
        if (elem != nullptr && snd_mixer_selem_has_playback_volume(elem)) {
            if (name != nullptr) *name = candidate;
            return elem;
        }
    }
    return nullptr;
}

Mixer open_mixer(const std::string& card) {
    snd_mixer_t* m = nullptr;
    if (snd_mixer_open(&m, 0) < 0) return nullptr;
    Mixer mixer(m);
    if (snd_mixer_attach(m, card.c_str()) < 0 || snd_mixer_selem_register(m, nullptr, nullptr) < 0 ||
        snd_mixer_load(m) < 0) {
        return nullptr;
    }
    return mixer;
}

// True when the card's control `element` is kept in software: defined for the
// card but applied only by the library's volume plugin, which a hardware PCM
// bypasses.
bool software_control(const std::string& card, const std::string& element) {
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, card.c_str(), 0) < 0) return false;
    snd_ctl_elem_id_t* id;
    snd_ctl_elem_id_alloca(&id);
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, (element + " Playback Volume").c_str());
    snd_ctl_elem_info_t* info;
    snd_ctl_elem_info_alloca(&info);
    snd_ctl_elem_info_set_id(info, id);
    const bool user = snd_ctl_elem_info(ctl, info) >= 0 && snd_ctl_elem_info_is_user(info);
    snd_ctl_close(ctl);
    return user;
}

class MixerVolume final : public VolumeSource {
public:
    MixerVolume(Mixer mixer, snd_mixer_elem_t* elem) : mixer_(std::move(mixer)), elem_(elem) {}

    std::optional<float> read() override {
        snd_mixer_handle_events(mixer_.get());
        VolumeReading reading;
        int on = 1;
        if (snd_mixer_selem_has_playback_switch(elem_) &&
            snd_mixer_selem_get_playback_switch(elem_, SND_MIXER_SCHN_FRONT_LEFT, &on) >= 0) {
            reading.muted = on == 0;
        }
        long low = 0, high = 0, value = 0;
        if (snd_mixer_selem_get_playback_volume_range(elem_, &low, &high) >= 0 &&
            snd_mixer_selem_get_playback_volume(elem_, SND_MIXER_SCHN_FRONT_LEFT, &value) >= 0) {
            reading.at_minimum = value <= low;
        }
        long centi_db = 0;
        if (snd_mixer_selem_get_playback_dB(elem_, SND_MIXER_SCHN_FRONT_LEFT, &centi_db) >= 0) {
            reading.db = static_cast<double>(centi_db) / 100.0;
        }
        return volume_gain(reading);
    }

private:
    Mixer mixer_;
    snd_mixer_elem_t* elem_;
};

// The volume source named by a stream's id, "<card>/<element>".
std::unique_ptr<VolumeSource> volume_of(const std::string& id) {
    const auto slash = id.find('/');
    if (slash == std::string::npos) return nullptr;
    Mixer mixer = open_mixer(id.substr(0, slash));
    if (!mixer) return nullptr;
    std::string name;
    snd_mixer_elem_t* elem = volume_element(mixer.get(), &name);
    if (elem == nullptr || name != id.substr(slash + 1)) return nullptr;
    return std::make_unique<MixerVolume>(std::move(mixer), elem);
}

// Whether the player applies the card's volume itself, and where it reads it.
struct VolumeRole {
    bool soft = false;
    std::string id;
};

VolumeRole volume_role(int card) {
    if (card < 0) return {};
    const std::string hw = fmt::format("hw:{}", card);
    Mixer mixer = open_mixer(hw);
    if (!mixer) return {};
    std::string name;
    if (volume_element(mixer.get(), &name) == nullptr) return {};
    if (!software_control(hw, name)) return {};  // the hardware applies it
    return {true, hw + "/" + name};
}

std::expected<Opened, std::string> open_stream(const Target& target, std::uint32_t rate) {
    const std::string name = device_name(target);
    auto taken = take(target, name, rate);
    if (!taken) return std::unexpected(taken.error());
    snd_pcm_t* pcm = taken->pcm.get();
    const auto failure = [&](int error) { return std::unexpected(open_failure_text(name, error, rate)); };

    HwParams hw;
    if (const int e = snd_pcm_hw_params_malloc(&hw.p); e < 0) return failure(e);
    if (!stereo_at(pcm, hw.p, rate)) return failure(-EINVAL);
    const auto format = finest(target.formats, [&](FormatIndex f) { return takes(pcm, hw.p, f); });
    if (!format) return failure(-EINVAL);
    snd_pcm_uframes_t period = MIN_PERIOD_FRAMES;
    int dir = 0;
    if (const int e = snd_pcm_hw_params_set_format(pcm, hw.p, ALSA_FORMATS[*format]); e < 0) return failure(e);
    if (const int e = snd_pcm_hw_params_set_period_size_min(pcm, hw.p, &period, &dir); e < 0) return failure(e);
    if (snd_pcm_hw_params_set_periods(pcm, hw.p, PERIODS, 0) < 0) {
        // A device that cannot have exactly two takes the fewest above.
        unsigned periods = PERIODS;
        dir = 0;
        if (const int e = snd_pcm_hw_params_set_periods_min(pcm, hw.p, &periods, &dir); e < 0) return failure(e);
        dir = 0;
        if (const int e = snd_pcm_hw_params_set_periods_first(pcm, hw.p, &periods, &dir); e < 0) return failure(e);
    }
    dir = 0;
    if (const int e = snd_pcm_hw_params_set_period_size_first(pcm, hw.p, &period, &dir); e < 0) return failure(e);
    if (const int e = snd_pcm_hw_params(pcm, hw.p); e < 0) return failure(e);

    // Room for a period wakes the thread; the stream starts when the thread says so.
    SwParams sw;
    snd_pcm_uframes_t boundary = 0;
    if (const int e = snd_pcm_sw_params_malloc(&sw.p); e < 0) return failure(e);
    if (const int e = snd_pcm_sw_params_current(pcm, sw.p); e < 0) return failure(e);
    snd_pcm_sw_params_get_boundary(sw.p, &boundary);
    if (const int e = snd_pcm_sw_params_set_avail_min(pcm, sw.p, period); e < 0) return failure(e);
    if (const int e = snd_pcm_sw_params_set_start_threshold(pcm, sw.p, boundary); e < 0) return failure(e);
    if (const int e = snd_pcm_sw_params(pcm, sw.p); e < 0) return failure(e);

    const VolumeRole volume = volume_role(target.card);
    const std::size_t frame_bytes = 2 * FORMATS[*format].bytes;
    auto stream = std::make_unique<AlsaStream>(std::move(*taken), period, frame_bytes);
    return Opened{std::move(stream), name, volume.id, static_cast<std::uint32_t>(period), *format, volume.soft};
}

// The library's default card and device ("defaults.pcm.card"/".device"), else card 0, device 0.
Target alsa_default_target() {
    int card = 0;
    long device = 0;
    snd_config_t* top = nullptr;
    if (snd_config_update() >= 0 && snd_config != nullptr) top = snd_config;
    snd_config_t* node = nullptr;
    if (top != nullptr && snd_config_search(top, "defaults.pcm.card", &node) >= 0) {
        char* text = nullptr;
        if (snd_config_get_ascii(node, &text) >= 0 && text != nullptr) {
            const int index = snd_card_get_index(text);
            if (index >= 0) card = index;
            std::free(text);
        }
    }
    if (top != nullptr && snd_config_search(top, "defaults.pcm.device", &node) >= 0) {
        snd_config_get_integer(node, &device);
    }
    return Target{fmt::format("hw:{},{}", card, device), card};
}

std::mutex test_target_lock;
std::optional<Target> test_target;

}  // namespace

void set_target_for_tests(Target target) {
    std::lock_guard hold(test_target_lock);
    test_target = std::move(target);
}

Target default_target() {
    {
        std::lock_guard hold(test_target_lock);
        if (test_target) return *test_target;
    }
    if (const auto sink = shared_out::default_sink_card()) {
        return Target{fmt::format("hw:{},{}", sink->card, sink->device), sink->card};
    }
    return alsa_default_target();
}

Device alsa_device(Target target) {
    return Device{[target](std::uint32_t rate) { return open_stream(target, rate); }, volume_of};
}

std::expected<double, std::string> probe_rate(const Target& target, double mixer_rate) {
    const std::string name = device_name(target);
    auto taken = take(target, name, 48000);
    if (!taken) return std::unexpected(taken.error());
    HwParams hw;
    if (const int e = snd_pcm_hw_params_malloc(&hw.p); e < 0) return std::unexpected(alsa_error_text(e));
    // The mixer's rate is asked first; a server that did not say is taken to mix at 48000.
    const double asked = std::isfinite(mixer_rate) && mixer_rate >= 1.0 && mixer_rate <= 4294967295.0 ? mixer_rate : 48000.0;
    const auto rate = first_rate_taken(static_cast<std::uint32_t>(asked), [&](std::uint32_t r) {
        return stereo_at(taken->pcm.get(), hw.p, r) &&
               finest(target.formats, [&](FormatIndex f) { return takes(taken->pcm.get(), hw.p, f); }).has_value();
    });
    if (!rate) return std::unexpected(fmt::format("{}: no stereo format taken in exclusive mode", name));
    return static_cast<double>(*rate);
}

std::optional<float> volume_gain(const VolumeReading& reading) {
    if (reading.muted.value_or(false) || reading.at_minimum.value_or(false)) return 0.0f;
    if (!reading.db) return std::nullopt;
    return std::min(static_cast<float>(std::pow(10.0, *reading.db / 20.0)), 1.0f);
}

std::string alsa_error_text(int error) { return fmt::format("{} ({})", snd_strerror(error), error); }

std::string open_failure_text(const std::string& name, int error, std::uint32_t rate) {
    switch (error) {
        case -EBUSY: return shared_out::in_use_text(name);
        case -EACCES:
        case -EPERM:
            return fmt::format("{}: the system does not let programs take this device for themselves (its access rights)",
                               name);
        case -EINVAL: return fmt::format("{}: does not take {} Hz in exclusive mode", name, rate);
        default: return fmt::format("{}: exclusive mode failed ({})", name, alsa_error_text(error));
    }
}

}  // namespace tarnvik::exclusive
