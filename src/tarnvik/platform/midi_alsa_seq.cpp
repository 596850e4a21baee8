// The kernel's sequencer behind the sequencer seam.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "tarnvik/platform/midi_sequencer.hpp"

namespace tarnvik::platform::midi {

namespace {

// snd_strerror takes a negative ALSA error code and returns the library's text for it.
std::string reason(int error) { return snd_strerror(error); }

// Matches the library's error-handler signature and prints nothing; it is installed only around
// the open.
void quiet(const char*, int, const char*, int, const char*, ...) {}

class AlsaSequencer final : public Sequencer {
public:
    AlsaSequencer(snd_seq_t* seq, snd_midi_event_t* coder, int wake_fd)
        : seq_(seq), coder_(coder), wake_fd_(wake_fd) {}
    ~AlsaSequencer() override {
        snd_midi_event_free(coder_);
        snd_seq_close(seq_);
        ::close(wake_fd_);
    }

    std::vector<SeqPort> ports() override {
        std::vector<SeqPort> out;
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port = nullptr;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        // Client -1 starts the query before the first client; query_next_client then walks every
        // client in order.
        snd_seq_client_info_set_client(client, -1);
        const int own = snd_seq_client_id(seq_);
        while (snd_seq_query_next_client(seq_, client) >= 0) {
            const int id = snd_seq_client_info_get_client(client);
            // The system client and this client itself are left out, so the program never lists
            // its own ports.
            if (id == SND_SEQ_CLIENT_SYSTEM || id == own) continue;
            snd_seq_port_info_set_client(port, id);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(seq_, port) >= 0) {
                const unsigned caps = snd_seq_port_info_get_capability(port);
                // Ports marked no-export are not offered for connection, so they are skipped.
                if (caps & SND_SEQ_PORT_CAP_NO_EXPORT) continue;
                const char* client_name = snd_seq_client_info_get_name(client);
                const char* port_name = snd_seq_port_info_get_name(port);
                if (client_name == nullptr || port_name == nullptr) continue;  // a name that cannot be read
                // A port is a source only with both read and subscribe-read, and a destination
                // only with both write and subscribe-write; one port may be both.
                constexpr unsigned SOURCE = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
                constexpr unsigned DESTINATION = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
                out.push_back(SeqPort{id, snd_seq_port_info_get_port(port), client_name, port_name,
                                      (caps & SOURCE) == SOURCE, (caps & DESTINATION) == DESTINATION});
            }
        }
        return out;
    }

    std::expected<void, std::string> listen_to(const SeqPort& from) override {
        // Creates this client's own writable port and subscribes it to the source, so the source's
        // events arrive through `read`.
        const int port = snd_seq_create_simple_port(seq_, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0) return std::unexpected(reason(port));
        if (const int e = snd_seq_connect_from(seq_, port, from.client, from.port); e < 0)
            return std::unexpected(reason(e));
        // `port_` is stored only after the connection succeeded; `write` refuses while it is -1.
        port_ = port;
        return {};
    }

    std::expected<void, std::string> send_to(const SeqPort& to) override {
        // The mirror of listen_to: a readable port subscribed to the destination.
        const int port = snd_seq_create_simple_port(seq_, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                                    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0) return std::unexpected(reason(port));
        if (const int e = snd_seq_connect_to(seq_, port, to.client, to.port); e < 0) return std::unexpected(reason(e));
        port_ = port;
        return {};
    }

    std::optional<std::vector<std::uint8_t>> read(int timeout_ms) override {
        // Events the library already holds are read without polling.
        if (snd_seq_event_input_pending(seq_, 0) <= 0) {
            pollfd fds[8];
            // At most 7 sequencer descriptors are asked for, which leaves the eighth slot for the
            // wake eventfd.
            const int n = snd_seq_poll_descriptors(seq_, fds, 7, POLLIN);
            if (n < 0) return std::nullopt;
            fds[n] = pollfd{wake_fd_, POLLIN, 0};
            // Zero from poll is the time-out and a negative value an error; both give none.
            if (::poll(fds, static_cast<nfds_t>(n + 1), timeout_ms) <= 0) return std::nullopt;
            // A wake takes precedence. The counter is drained so the next read blocks again, and
            // returning none lets the caller check its stop flag.
            if (fds[n].revents & POLLIN) {
                eventfd_t drained = 0;
                eventfd_read(wake_fd_, &drained);
                return std::nullopt;
            }
        }
        snd_seq_event_t* ev = nullptr;
        if (snd_seq_event_input(seq_, &ev) < 0 || ev == nullptr) return std::nullopt;  // none yet, or an overrun
        // Sysex arrives as one variable-length event, and its bytes are copied out whole.
        if (ev->type == SND_SEQ_EVENT_SYSEX) {
            const auto* data = static_cast<const std::uint8_t*>(ev->data.ext.ptr);
            return std::vector<std::uint8_t>(data, data + ev->data.ext.len);
        }
        // Other events are decoded into at most 16 bytes, enough for any channel or system
        // message.
        std::vector<std::uint8_t> bytes(16);
        const long n = snd_midi_event_decode(coder_, bytes.data(), static_cast<long>(bytes.size()), ev);
        if (n <= 0) return std::nullopt;  // not a MIDI event (announcements, subscriptions)
        bytes.resize(static_cast<std::size_t>(n));
        return bytes;
    }

    void wake() override { eventfd_write(wake_fd_, 1); }

    bool write(std::span<const std::uint8_t> bytes) override {
        if (bytes.empty() || port_ < 0) return false;
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        // A message starting with 0xF0 is sysex: it goes as one variable event that points at the
        // caller's bytes, which are sent during this call.
        if (bytes[0] == 0xF0) {
            snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(bytes.size()), const_cast<std::uint8_t*>(bytes.data()));
        } else {
            snd_midi_event_reset_encode(coder_);
            const long used = snd_midi_event_encode(coder_, bytes.data(), static_cast<long>(bytes.size()), &ev);
            // An incomplete message leaves the event type NONE and is refused.
            if (used <= 0 || ev.type == SND_SEQ_EVENT_NONE) return false;
        }
        snd_seq_ev_set_source(&ev, port_);
        // The event goes to every subscriber of `port_` at once, bypassing any queue.
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        return snd_seq_event_output_direct(seq_, &ev) >= 0;
    }

private:
    snd_seq_t* seq_;
    snd_midi_event_t* coder_;
    int wake_fd_;
    int port_ = -1;
};

}  // namespace

std::expected<std::unique_ptr<Sequencer>, std::string> open_alsa_sequencer(std::string_view client_name) {
    snd_seq_t* seq = nullptr;
    // A machine without a sequencer is common (containers, servers): the
    // library's own line about it is kept off standard error, the reason is ours.
    snd_lib_error_set_handler(quiet);
    // Nonblocking so that event_input never blocks; `read` does its waiting in poll.
    const int opened = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    snd_lib_error_set_handler(nullptr);
    if (opened < 0) return std::unexpected(reason(opened));
    snd_seq_set_client_name(seq, std::string(client_name).c_str());
    snd_midi_event_t* coder = nullptr;
    if (const int e = snd_midi_event_new(256, &coder); e < 0) {
        // Each failure releases what was made before it, in reverse order.
        snd_seq_close(seq);
        return std::unexpected(reason(e));
    }
    // Every message whole, with its status byte (no running status).
    snd_midi_event_no_status(coder, 1);
    // The wake eventfd is nonblocking, so draining it in `read` never stalls.
    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        snd_midi_event_free(coder);
        snd_seq_close(seq);
        return std::unexpected("no event descriptor for the MIDI input");
    }
    return std::make_unique<AlsaSequencer>(seq, coder, wake_fd);
}

}  // namespace tarnvik::platform::midi
