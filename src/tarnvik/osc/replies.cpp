// Answers to the companion program's requests, each sent from a fresh socket.
// Apart from the requests' reading, which the datagram fuzz target takes alone.
#include <string>
#include <vector>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/osc/requests.hpp"

namespace tarnvik::osc {

void send_reply(const Address& to, std::string_view address, std::span<const Arg> args) {
    (void)platform::udp::send_once(encode(address, args), to);
}

void RenderAsk::answer(std::string_view kind, std::string_view text) const {
    if (!reply) return;
    const std::vector<Arg> args{id, std::string(kind), base::lossy(out.string()), std::string(text)};
    send_reply(*reply, "/tq/rendered", args);
}

}  // namespace tarnvik::osc
