#pragma once
// Exclusive output on the ALSA hardware PCM of the card behind the default
// output. The sound server is asked to let go of the card first (the device
// reservation protocol on the session bus); the card is handed back when the
// stream is dropped. The PCM runs in the finest stereo format it takes, at the
// smallest period of at least 128 frames, with two periods of buffer.
//
// Volume: the card's simple mixer element "Master", else "PCM". A control the
// hardware applies needs nothing from us; a control kept in software (defined
// for the card but applied only by the library's volume plugin, which a
// hardware PCM bypasses) is applied by the player; without either the gain is 1.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tarnvik/platform/exclusive_device.hpp"

namespace tarnvik::exclusive {

// Which PCM is taken, and for which card it is reserved.
struct Target {
    std::string pcm;               // "hw:CARD=<id>,DEV=<n>"
    int card = -1;                 // the card number to reserve; -1: none
    std::uint8_t formats = 0x1F;   // bit i: format i may be offered (tests narrow the offer)
};

// The card behind the default output: the sound server's default sink's card
// and device, else the library's default card, else card 0.
Target default_target();

// Makes `default_target` answer `target` from now on in this process: the
// tests' way to a PCM of their own (a card-less PCM played through a JACK server).
void set_target_for_tests(Target target);

// The device for the exclusive output thread.
Device alsa_device(Target target);

// The first rate, of the mixer's and the fixed list, at which the device takes
// a stereo format; or a sentence for the user.
std::expected<double, std::string> probe_rate(const Target& target, double mixer_rate);

// One reading of a card's volume element; what could not be read is none.
struct VolumeReading {
    std::optional<bool> muted;       // the playback switch is off
    std::optional<bool> at_minimum;  // the volume is at the bottom of its range
    std::optional<double> db;        // the level in decibels
};
// The gain it gives: 0 when muted or at the bottom, else the level (at most
// 1); none when neither could be read.
std::optional<float> volume_gain(const VolumeReading& reading);

// The sentence for an ALSA failure (a negative error number) while opening
// the device named `name` at `rate`.
std::string open_failure_text(const std::string& name, int error, std::uint32_t rate);

// ALSA's description of an error number with the number: "Device or resource busy (-16)".
std::string alsa_error_text(int error);

}  // namespace tarnvik::exclusive
