#pragma once
// Taking a sound card from the desktop's sound server for a program alone,
// with the device reservation protocol on the session bus: the card's name
// `org.freedesktop.ReserveDevice1.Audio<card>` is owned by whoever uses the
// card; a newcomer asks the owner to release it, giving its priority, and the
// owner lets go when the newcomer's priority is higher than its own.
//
// Priorities: the desktop's sound servers hold their cards at 0 or below (the
// PipeWire session manager at -20, the PulseAudio server at 0); a JACK server
// asks at the highest priority there is. The player asks at 100: above the
// desktop's server, below a JACK server, which is given the card when it asks.
#include <atomic>
#include <expected>
#include <memory>
#include <string>

namespace tarnvik::platform {

constexpr int RESERVATION_PRIORITY = 100;

// A card held for the program; dropping it hands the card back (a waiting
// owner takes its name again).
class DeviceReservation {
public:
    virtual ~DeviceReservation() = default;
    // True once a program of higher priority took the card (the caller must
    // stop using it at once).
    virtual bool lost() const noexcept = 0;
};

enum class ReserveFailure {
    Refused,  // the card's owner keeps it
    NoBus,    // no session bus: nobody to ask, the card is tried as it is
};

// Takes card `card`, asking its owner at `priority`.
std::expected<std::unique_ptr<DeviceReservation>, ReserveFailure> reserve_audio_card(int card,
                                                                                      int priority = RESERVATION_PRIORITY);

}  // namespace tarnvik::platform
