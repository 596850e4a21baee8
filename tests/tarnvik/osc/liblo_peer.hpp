#pragma once
// A peer written with liblo, another implementation of the protocol: it sends
// from its own server socket and decodes what comes back itself, so our
// encoder and decoder are not checked against each other alone.
#include <lo/lo.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tarnvik/osc/packets.hpp"

namespace tarnvik::osc::testing {

struct Received {
    std::string path;
    std::string types;
    std::vector<std::int32_t> ints;    // in order
    std::vector<float> floats;         // in order
    std::vector<std::string> texts;    // in order
    int from_port = 0;
};

class LibloPeer {
public:
    explicit LibloPeer(std::uint16_t to) {
        server_ = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
        lo_server_add_method(server_, nullptr, nullptr, &LibloPeer::handle, this);
        target_ = lo_address_new("127.0.0.1", std::to_string(to).c_str());
    }
    ~LibloPeer() {
        lo_address_free(target_);
        lo_server_free(server_);
    }
    LibloPeer(const LibloPeer&) = delete;
    LibloPeer& operator=(const LibloPeer&) = delete;

    lo_server server() const { return server_; }
    lo_address target() const { return target_; }

    // The next message within `wait_ms`.
    std::optional<Received> next(int wait_ms = 2000) {
        received_.reset();
        lo_server_recv_noblock(server_, wait_ms);
        return std::move(received_);
    }

private:
    static int handle(const char* path, const char* types, lo_arg** argv, int argc, lo_message message, void* self) {
        Received r{path, types, {}, {}, {}, 0};
        // liblo's arguments are aligned to 4 bytes only: copied out, never read as its 8-byte union.
        for (int i = 0; i < argc; ++i) {
            const auto* bytes = reinterpret_cast<const char*>(argv[i]);
            if (types[i] == 's') {
                r.texts.emplace_back(bytes);
            } else if (types[i] == 'i') {
                std::int32_t v;
                std::memcpy(&v, bytes, sizeof v);
                r.ints.push_back(v);
            } else if (types[i] == 'f') {
                float v;
                std::memcpy(&v, bytes, sizeof v);
                r.floats.push_back(v);
            }
        }
        r.from_port = std::stoi(lo_address_get_port(lo_message_get_source(message)));
        static_cast<LibloPeer*>(self)->received_ = std::move(r);
        return 0;
    }
    lo_server server_ = nullptr;
    lo_address target_ = nullptr;
    std::optional<Received> received_;
};

// Sends `args` (integers, floats and texts) from the peer's own socket.
inline bool send(const LibloPeer& peer, const char* path, const std::vector<Arg>& args) {
    lo_message message = lo_message_new();
    for (const Arg& arg : args) {
        if (const auto* i = std::get_if<std::int32_t>(&arg)) lo_message_add_int32(message, *i);
        else if (const auto* f = std::get_if<float>(&arg)) lo_message_add_float(message, *f);
        else if (const auto* t = std::get_if<std::string>(&arg)) lo_message_add_string(message, t->c_str());
    }
    const int sent = lo_send_message_from(peer.target(), peer.server(), path, message);
    lo_message_free(message);
    return sent > 0;
}

// A received message's arguments in their order.
inline std::vector<Arg> in_order(const Received& r) {
    std::vector<Arg> args;
    std::size_t i = 0, f = 0, t = 0;
    for (char type : r.types) {
        if (type == 'i') args.emplace_back(r.ints.at(i++));
        else if (type == 'f') args.emplace_back(r.floats.at(f++));
        else if (type == 's') args.emplace_back(r.texts.at(t++));
    }
    return args;
}

}  // namespace tarnvik::osc::testing
