// The writer's calls, passed through the video encoders' module's table
// (av_table.hpp), which the first call loads (av_loader.hpp).
#include "tarnvik/video/av_writer.hpp"

#include "tarnvik/video/av_loader.hpp"

namespace tarnvik::video::av {

// Pairs the table with the session it opened, so the session is closed through that same table
// when Parts dies; copying is deleted so no two Parts close one session.
struct Writer::Parts {
    const Table* table = nullptr;
    Session* session = nullptr;  // the module's writer, ours to close

    Parts(const Table* t, Session* s) noexcept : table(t), session(s) {}
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    ~Parts() { table->close(session); }
};

Writer::Writer(std::unique_ptr<Parts> parts) noexcept : parts_(std::move(parts)) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

std::expected<Writer, std::string> Writer::open(int fd, const Settings& settings) {
    // The first call loads the module; a load failure's text is returned unchanged.
    const auto table = encoders_table();
    if (!table) return std::unexpected(table.error());
    // fails comes from fail_at's presence, so a fail_at of 0 gives fails 1 with fail_at 0, unlike
    // an absent one, which gives fails 0.
    const TableSettings given{
        .width = settings.width,
        .height = settings.height,
        .hardware = settings.hardware ? std::uint8_t{1} : std::uint8_t{0},
        .fails = settings.fail_at ? std::uint8_t{1} : std::uint8_t{0},
        .fail_at = settings.fail_at.value_or(0),
    };
    // Zero-filled, so text is terminated even before the module writes it.
    Failure failure{};
    Session* session = (*table)->open(fd, &given, &failure);
    if (session == nullptr) return std::unexpected(std::string(failure.text));
    // Parts owns the session only once open succeeded, so a failed open never calls close.
    return Writer(std::make_unique<Parts>(*table, session));
}

std::expected<void, std::string> Writer::picture(std::span<const std::uint8_t> nv12, std::uint64_t j) {
    Failure failure{};
    // Per the table's contract, 0 means failure with text filled; any other value is success.
    if (parts_->table->picture(parts_->session, nv12.data(), nv12.size(), j, &failure) == 0)
        return std::unexpected(std::string(failure.text));
    return {};
}

std::expected<void, std::string> Writer::sound(std::span<const std::int16_t> interleaved) {
    Failure failure{};
    if (parts_->table->sound(parts_->session, interleaved.data(), interleaved.size(), &failure) == 0)
        return std::unexpected(std::string(failure.text));
    return {};
}

std::expected<void, std::string> Writer::finish() {
    Failure failure{};
    if (parts_->table->finish(parts_->session, &failure) == 0) return std::unexpected(std::string(failure.text));
    return {};
}

bool Writer::on_hardware() const noexcept { return parts_->table->on_hardware(parts_->session) != 0; }

bool encoders_present() {
    const auto table = encoders_table();
    // A module that cannot be loaded gives false rather than an error.
    return table && (*table)->encoders_present() != 0;
}

}  // namespace tarnvik::video::av
