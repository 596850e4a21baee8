/*
 * Reserves an audio card through the ReserveDevice1 protocol on the session bus. It serves
 * RequestRelease, then tries to own the card's name; if another program holds it, it asks that
 * owner to release and takes the name over. On success the connection moves into a BusReservation,
 * whose thread answers release requests until destroyed and then gives the name back.
 */
#include "tarnvik/platform/device_reservation.hpp"

#include <thread>

#include "tarnvik/platform/dbus.hpp"

namespace tarnvik::platform {

namespace {

constexpr const char* INTERFACE = "org.freedesktop.ReserveDevice1";
// RequestName flags; DO_NOT_QUEUE makes a name already held answer false at once instead of
// waiting in line.
constexpr std::uint64_t ALLOW_REPLACEMENT = 1, REPLACE_EXISTING = 2, DO_NOT_QUEUE = 4;
// How long the owner may take to close the card before it answers.
constexpr auto RELEASE_WAIT = std::chrono::milliseconds(3000);

// Holds the card's name and answers release requests on a thread of its own.
class BusReservation final : public DeviceReservation {
public:
    BusReservation(dbus::Connection bus, std::string name, std::shared_ptr<std::atomic<bool>> lost)
        : name_(std::move(name)), lost_(std::move(lost)) {
        thread_ = std::thread([this, bus = std::move(bus)]() mutable {
            while (!stop_.load(std::memory_order_acquire)) {
                // A failing process ends the loop early; the name is still released after it.
                if (!bus.process(std::chrono::milliseconds(100))) break;
            }
            (void)bus.release_name(name_);
        });
    }
    // Setting stop_ lets the thread leave its loop within about one 100 ms wait, so join returns
    // soon after.
    ~BusReservation() override {
        stop_.store(true, std::memory_order_release);
        thread_.join();
    }
    bool lost() const noexcept override { return lost_->load(std::memory_order_relaxed); }

private:
    std::string name_;
    std::shared_ptr<std::atomic<bool>> lost_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<DeviceReservation>, ReserveFailure> reserve_audio_card(int card, int priority) {
    auto bus = dbus::open(dbus::Bus::Session);
    if (!bus) return std::unexpected(ReserveFailure::NoBus);
    const std::string name = std::string(INTERFACE) + ".Audio" + std::to_string(card);
    const std::string path = "/org/freedesktop/ReserveDevice1/Audio" + std::to_string(card);

    // A program of higher priority that asks is given the card; the player
    // then finds its stream lost and closes the card.
    auto lost = std::make_shared<std::atomic<bool>>(false);
    const auto served = bus->serve(path, INTERFACE, "RequestRelease",
                                   [priority, lost](dbus::Reply& args) -> std::expected<std::vector<dbus::Value>, std::string> {
                                       auto theirs = args.read<std::int32_t>();
                                       if (!theirs) return std::unexpected(theirs.error());
                                       // Only a strictly higher priority wins: theirs 5 against
                                       // ours 5 is refused.
                                       const bool yes = *theirs > priority;
                                       if (yes) lost->store(true, std::memory_order_relaxed);
                                       return std::vector<dbus::Value>{yes};
                                   });
    if (!served) return std::unexpected(ReserveFailure::NoBus);

    // serve comes first so that a release request arriving as soon as the name is held is
    // answered.
    auto taken = bus->request_name(name, DO_NOT_QUEUE | ALLOW_REPLACEMENT);
    if (!taken) return std::unexpected(ReserveFailure::NoBus);
    if (!*taken) {
        // The owner is asked with our priority and given up to 3 s to close the card and reply.
        dbus::Call ask{name, path, INTERFACE, "RequestRelease", {static_cast<std::int32_t>(priority)}, RELEASE_WAIT};
        auto reply = bus->call(ask);
        if (!reply) return std::unexpected(ReserveFailure::Refused);
        const auto yes = reply->read<bool>();
        if (!yes || !*yes) return std::unexpected(ReserveFailure::Refused);
        // REPLACE_EXISTING takes the name only if the owner asked for it with ALLOW_REPLACEMENT.
        taken = bus->request_name(name, DO_NOT_QUEUE | ALLOW_REPLACEMENT | REPLACE_EXISTING);
        if (!taken || !*taken) return std::unexpected(ReserveFailure::Refused);
    }
    return std::make_unique<BusReservation>(std::move(*bus), name, std::move(lost));
}

}  // namespace tarnvik::platform
