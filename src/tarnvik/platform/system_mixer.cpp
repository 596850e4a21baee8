/*
 * Plays on the sound server's default sink through the PulseAudio threaded main loop. Connection
 * owns the loop and a context and blocks until the context is ready. server_info and sink_info
 * each send one query with the loop's lock held, and their callbacks signal the loop so that
 * Connection::wait wakes. open_system_mixer checks the asked rate against the server's and makes a
 * float stream with the server's channel count. It then hands the connection to a MixerStream,
 * whose on_write fills the server's buffers through the device callback and whose on_state marks
 * failures once playing. system_mixer_rate and default_sink_card each use a connection of their
 * own that closes when they return.
 */
#include "tarnvik/platform/system_mixer.hpp"

#include <pulse/pulseaudio.h>

#include <fmt/format.h>

#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/realtime.hpp"

namespace tarnvik::shared_out {

namespace {

constexpr const char* CLIENT_NAME = "Bellowyn";
const std::string NO_DEVICE = "no audio output device";
const std::string DEVICE_GONE = "The requested device is no longer available. For example, it has been unplugged.";

std::string backend_text(int error) { return fmt::format("A backend-specific error has occurred: {}", pa_strerror(error)); }

// A threaded main loop with a context connected to the server.
class Connection {
public:
    // The state callback is set before connecting so that no change is missed. The loop is started
    // before waiting, and the wait runs under the lock. Any early return destroys the partly built
    // Connection, which the destructor handles through its null checks and started.
    static std::expected<std::unique_ptr<Connection>, std::string> connect() {
        auto c = std::unique_ptr<Connection>(new Connection);
        if (c->loop == nullptr || c->context == nullptr) return std::unexpected(backend_text(PA_ERR_INTERNAL));
        pa_context_set_state_callback(c->context, &Connection::signal, c->loop);
        // No server to reach is no device to play on.
        if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return std::unexpected(NO_DEVICE);
        if (pa_threaded_mainloop_start(c->loop) < 0) return std::unexpected(backend_text(PA_ERR_INTERNAL));
        // Set only after a successful start, so the destructor stops only a running loop.
        c->started = true;
        pa_threaded_mainloop_lock(c->loop);
        pa_context_state_t state;
        // The loop leaves on READY, or when the state is no longer good (failed or terminated),
        // which becomes NO_DEVICE.
        while ((state = pa_context_get_state(c->context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state)) {
            pa_threaded_mainloop_wait(c->loop);
        }
        pa_threaded_mainloop_unlock(c->loop);
        if (state != PA_CONTEXT_READY) return std::unexpected(NO_DEVICE);
        return c;
    }

    // The state callback is removed before disconnecting, so signal never runs during teardown.
    // The context is released under the lock, and the loop is stopped only after the lock is
    // released.
    ~Connection() {
        if (context != nullptr) {
            pa_threaded_mainloop_lock(loop);
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            pa_threaded_mainloop_unlock(loop);
        }
        if (started) pa_threaded_mainloop_stop(loop);
        if (loop != nullptr) pa_threaded_mainloop_free(loop);
    }

    // Runs an operation to its end; the loop's lock is held.
    void wait(pa_operation* op) {
        // A null operation means the request was not sent. The result struct then keeps its
        // defaults; for server_info that is an empty sink name, which becomes NO_DEVICE.
        if (op == nullptr) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
        pa_operation_unref(op);
    }

    // The context's callback data is the loop itself; each signal wakes every
    // pa_threaded_mainloop_wait.
    static void signal(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

    // The context is made only when the loop exists; connect checks both before use.
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    pa_context* context = loop ? pa_context_new(pa_threaded_mainloop_get_api(loop), CLIENT_NAME) : nullptr;
    bool started = false;

private:
    // Only connect makes one, always inside a unique_ptr, so the address given to callbacks stays
    // fixed while the object lives.
    Connection() = default;
};

// Carries the connection so the C callback can signal its loop.
struct ServerInfo {
    Connection* connection;
    std::string default_sink;
    pa_sample_spec spec{};
};

struct SinkInfo {
    Connection* connection;
    bool found = false;
    std::string description;
    std::optional<AlsaCard> card;  // when the sink plays on an ALSA card
};

// A whole number from a property of the sink (PipeWire's name first, then the older one).
std::optional<int> number_property(const pa_proplist* props, const char* name, const char* older) {
    // The newer property name is tried first. The result is none when neither is set, and
    // otherwise whatever read_decimal makes of the text.
    const char* text = pa_proplist_gets(props, name);
    if (text == nullptr) text = pa_proplist_gets(props, older);
    if (text == nullptr) return std::nullopt;
    return tarnvik_core::numbers::read_decimal<int>(text);
}

// The default sink's name and the server's default format; the loop's lock is held.
std::expected<ServerInfo, std::string> server_info(Connection& c) {
    ServerInfo info{&c, {}, {}};
    c.wait(pa_context_get_server_info(
        c.context,
        [](pa_context*, const pa_server_info* i, void* data) {
            auto* out = static_cast<ServerInfo*>(data);
            // The callback may get a null info. default_sink then stays empty, and the check below
            // reports NO_DEVICE.
            if (i != nullptr) {
                out->default_sink = i->default_sink_name ? i->default_sink_name : "";
                out->spec = i->sample_spec;
            }
            // The signal comes after the fields are filled, so wait sees them when it wakes.
            pa_threaded_mainloop_signal(out->connection->loop, 0);
        },
        &info));
    if (info.default_sink.empty()) return std::unexpected(NO_DEVICE);
    return info;
}

SinkInfo sink_info(Connection& c, const std::string& name) {
    SinkInfo info{&c, false, {}, std::nullopt};
    c.wait(pa_context_get_sink_info_by_name(
        c.context, name.c_str(),
        [](pa_context*, const pa_sink_info* i, int eol, void* data) {
            auto* out = static_cast<SinkInfo*>(data);
            // The list callback also runs once more with eol set. Only a real entry fills the
            // fields, but every call signals so that wait can recheck.
            if (eol == 0 && i != nullptr) {
                out->found = true;
                out->description = i->description ? i->description : "";
                const auto card = number_property(i->proplist, "api.alsa.pcm.card", "alsa.card");
                const auto device = number_property(i->proplist, "api.alsa.pcm.device", "alsa.device");
                // A card counts only when it is 0 or more; a missing device number becomes 0. Card
                // "1" with no device gives AlsaCard{1, 0}.
                if (card && *card >= 0) out->card = AlsaCard{*card, device.value_or(0)};
            }
            pa_threaded_mainloop_signal(out->connection->loop, 0);
        },
        &info));
    return info;
}

// Owns the connection. The destructor detaches the callbacks under the lock before releasing the
// stream, so no callback reaches a dying object. connection is destroyed after the destructor
// body, so the loop is still there.
class MixerStream final : public Stream {
public:
    MixerStream(std::unique_ptr<Connection> c, DeviceCallback cb, Failed f, std::size_t ch)
        : connection(std::move(c)), callback(std::move(cb)), failed(std::move(f)), channels(ch) {}

    ~MixerStream() override {
        pa_threaded_mainloop_lock(connection->loop);
        if (stream != nullptr) {
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        pa_threaded_mainloop_unlock(connection->loop);
    }

    // Fills what the server asks for, straight in its own buffers.
    static void on_write(pa_stream* s, std::size_t bytes, void* data) {
        auto* self = static_cast<MixerStream*>(data);
        // For 2 channels a frame is 8 bytes. An ask for 1004 bytes writes 1000, and the 4 left end
        // the loop.
        const std::size_t frame_bytes = sizeof(float) * self->channels;
        while (bytes >= frame_bytes) {
            void* buffer = nullptr;
            std::size_t n = bytes;
            // begin_write may offer less than asked; the loop goes on for the rest.
            if (pa_stream_begin_write(s, &buffer, &n) < 0 || buffer == nullptr) return;
            n -= n % frame_bytes;
            // Cancels a buffer too small for one frame rather than commit a partial frame.
            if (n == 0) {
                pa_stream_cancel_write(s);
                return;
            }
            // The callback fills interleaved floats in the server's own memory, and
            // pa_stream_write commits that same buffer.
            self->callback(std::span<float>(static_cast<float*>(buffer), n / sizeof(float)), self->channels);
            pa_stream_write(s, buffer, n, nullptr, 0, PA_SEEK_RELATIVE);
            bytes -= n;
        }
    }

    static void on_state(pa_stream* s, void* data) {
        auto* self = static_cast<MixerStream*>(data);
        const pa_stream_state_t state = pa_stream_get_state(s);
        // Failures before playing is set are returned by open_system_mixer instead. The signal
        // also wakes the open's wait for READY.
        if (self->playing && !PA_STREAM_IS_GOOD(state)) {
            tarnvik_core::realtime::error_line(
                fmt::format("audio error: {}", pa_strerror(pa_context_errno(self->connection->context))));
            self->failed->store(true);
        }
        pa_threaded_mainloop_signal(self->connection->loop, 0);
    }

    std::unique_ptr<Connection> connection;
    DeviceCallback callback;
    Failed failed;
    std::size_t channels;
    pa_stream* stream = nullptr;
    bool playing = false;  // past the start: a failure from now on is the stream's
};

}  // namespace

// Maps a server error code to its sentence. BUSY is named with the device's description.
std::string open_failure_text(int error, const std::string& device_name) {
    switch (error) {
        case PA_ERR_BUSY: return in_use_text(device_name);
        case PA_ERR_NOENTITY: return DEVICE_GONE;
        case PA_ERR_NOTSUPPORTED: return "The requested stream configuration is not supported by the device.";
        case PA_ERR_INVALID: return "The requested device does not support this capability (invalid argument)";
        default: return backend_text(error);
    }
}

std::expected<Opened, std::string> open_system_mixer(double rate, DeviceCallback callback, Failed failed,
                                                     double request_ms) {
    auto connection = Connection::connect();
    if (!connection) return std::unexpected(connection.error());
    Connection& c = **connection;
    pa_threaded_mainloop_lock(c.loop);
    // Every error return between locking and unlocking goes through this, so the lock is never
    // left held.
    const auto unlock_with = [&](std::string text) -> std::expected<Opened, std::string> {
        pa_threaded_mainloop_unlock(c.loop);
        return std::unexpected(std::move(text));
    };
    const auto server = server_info(c);
    if (!server) return unlock_with(server.error());
    const SinkInfo sink = sink_info(c, server->default_sink);
    if (!sink.found) return unlock_with(DEVICE_GONE);
    // The rate must equal the server's exactly. A server at 48000 asked for 44100 gives
    // "<description> plays at 48000 Hz, not 44100".
    if (static_cast<double>(server->spec.rate) != rate) {
        return unlock_with(fmt::format("{} plays at {} Hz, not {}", sink.description, server->spec.rate,
                                       tarnvik_core::numbers::text(rate)));
    }
    // The stream uses 32-bit little-endian floats with the server's channel count, in WAVEEX
    // channel order.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, server->spec.rate, server->spec.channels};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
    pa_threaded_mainloop_unlock(c.loop);

    // Moving the unique_ptr leaves the Connection where it is, so c stays valid now that out owns
    // it.
    auto out = std::make_unique<MixerStream>(std::move(*connection), std::move(callback), std::move(failed),
                                             spec.channels);
    pa_threaded_mainloop_lock(c.loop);
    out->stream = pa_stream_new(c.context, CLIENT_NAME, &spec, &map);
    if (out->stream == nullptr) return unlock_with(backend_text(pa_context_errno(c.context)));
    pa_stream_set_state_callback(out->stream, &MixerStream::on_state, out.get());
    pa_stream_set_write_callback(out->stream, &MixerStream::on_write, out.get());
    // The request is the bytes for request_ms: 10 ms at 48000 Hz stereo is 480 frames × 8 = 3840
    // bytes. The target length is twice that, minreq is one request, and -1 fields take the
    // server's defaults.
    const auto request = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(request_ms * 1000.0), &spec));
    const pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 2 * request, static_cast<std::uint32_t>(-1), request,
                              static_cast<std::uint32_t>(-1)};
    // ADJUST_LATENCY makes the server size its latency to the target length. DONT_MOVE keeps the
    // stream on this sink, so losing the sink fails the stream rather than moving it.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_playback(out->stream, server->default_sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
        return unlock_with(open_failure_text(pa_context_errno(c.context), sink.description));
    }
    pa_stream_state_t state;
    // on_state signals each change, so this waits until READY or a state that is no longer good.
    while ((state = pa_stream_get_state(out->stream)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(state)) {
        pa_threaded_mainloop_wait(c.loop);
    }
    if (state != PA_STREAM_READY) return unlock_with(open_failure_text(pa_context_errno(c.context), sink.description));
    // Set under the lock before unlocking, so any later failure reaches failed through on_state.
    out->playing = true;
    pa_threaded_mainloop_unlock(c.loop);
    return Opened{std::move(out), sink.description};
}

// The server's default rate, the one open_system_mixer demands.
std::expected<double, std::string> system_mixer_rate() {
    auto connection = Connection::connect();
    if (!connection) return std::unexpected(connection.error());
    Connection& c = **connection;
    pa_threaded_mainloop_lock(c.loop);
    const auto server = server_info(c);
    pa_threaded_mainloop_unlock(c.loop);
    if (!server) return std::unexpected(server.error());
    return static_cast<double>(server->spec.rate);
}

// None on any failure: no server, no default sink, or a sink not on an ALSA card.
std::optional<AlsaCard> default_sink_card() {
    auto connection = Connection::connect();
    if (!connection) return std::nullopt;
    Connection& c = **connection;
    pa_threaded_mainloop_lock(c.loop);
    std::optional<AlsaCard> card;
    if (const auto server = server_info(c)) card = sink_info(c, server->default_sink).card;
    pa_threaded_mainloop_unlock(c.loop);
    return card;
}

}  // namespace tarnvik::shared_out
