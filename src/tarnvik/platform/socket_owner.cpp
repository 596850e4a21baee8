/*
 * Decides whether a UDP datagram from a sender address came from a socket of a given user. It
 * collects the owner uid of every local UDP socket bound at the sender's port on an address it
 * could send from, first by a sock_diag netlink dump of IPv4 and IPv6, and when that cannot be
 * had, by parsing /proc/net/udp and udp6. `sent_by` answers yes only when at least one such socket
 * exists and each of them belongs to the uid; `sent_by_us` uses the effective uid.
 */
#include "tarnvik/platform/socket_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>

#include "tarnvik_core/audio.hpp"

namespace tarnvik::platform::socket_owner {

namespace {

using Bytes16 = std::array<std::uint8_t, 16>;

// The sender's address as the bytes of an IPv6 address: ::ffff:a.b.c.d.
Bytes16 mapped(std::uint32_t ip) {
    // The ten leading bytes stay zero; bytes 10 and 11 become 0xFF, the IPv4-mapped prefix.
    Bytes16 out{};
    out[10] = out[11] = 0xFF;
    // The sender's ip is in host order; converting it lays out a.b.c.d in the last four bytes.
    const std::uint32_t network = htonl(ip);
    std::memcpy(out.data() + 12, &network, 4);
    return out;
}

// Whether a socket bound at `local` (network-order bytes, 4 for IPv4, 16 for
// IPv6) can send a datagram that arrives from `sender`'s address.
bool can_send_from(std::span<const std::uint8_t> local, std::uint32_t sender_ip) {
    if (local.size() == 4) {
        const std::uint32_t network = htonl(sender_ip);
        static constexpr std::array<std::uint8_t, 4> ANY{};
        // An IPv4 socket matches when bound at exactly the sender's address or at 0.0.0.0.
        return std::memcmp(local.data(), &network, 4) == 0 || std::memcmp(local.data(), ANY.data(), 4) == 0;
    }
    static constexpr Bytes16 ANY6{};
    const Bytes16 as_v6 = mapped(sender_ip);
    // An IPv6 socket matches at the mapped address, at ::, or at the mapped wildcard
    // ::ffff:0.0.0.0.
    return std::memcmp(local.data(), as_v6.data(), 16) == 0 || std::memcmp(local.data(), ANY6.data(), 16) == 0 ||
           std::memcmp(local.data(), mapped(0).data(), 16) == 0;
}

// [sock_diag]

struct Closer {
    int fd;
    // Closes the netlink socket on every return path of udp_senders_by_netlink.
    ~Closer() { ::close(fd); }
};

// One dump of the UDP sockets of `family` whose local port is `port`; the
// kernel filters by port (a two-step bytecode: equal, else past the end).
bool dump_family(int netlink, std::uint8_t family, const udp::Address& sender, std::vector<std::uint32_t>& owners) {
    struct Request {
        nlmsghdr header;
        inet_diag_req_v2 request;
        rtattr filter;
        inet_diag_bc_op ops[2];
    } ask{};
    // The kernel reads header, request, attribute and bytecode back to back, so the struct must
    // hold no padding.
    static_assert(sizeof(Request) == NLMSG_LENGTH(sizeof(inet_diag_req_v2)) + RTA_LENGTH(2 * sizeof(inet_diag_bc_op)));
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = family;
    ask.request.sdiag_protocol = IPPROTO_UDP;
    // Every socket state is asked for, so no UDP socket is left out by state.
    ask.request.idiag_states = ~0u;
    ask.filter.rta_type = INET_DIAG_REQ_BYTECODE;
    ask.filter.rta_len = RTA_LENGTH(sizeof ask.ops);
    // Each op is 4 bytes, so the program is 8: on a port match `yes` jumps 8, exactly to the end,
    // which accepts; else `no` jumps 12, past the end, which rejects.
    ask.ops[0] = inet_diag_bc_op{INET_DIAG_BC_S_EQ, sizeof(inet_diag_bc_op) * 2, sizeof(inet_diag_bc_op) * 3};
    // The second op only carries the port that S_EQ compares, in host order.
    ask.ops[1] = inet_diag_bc_op{0, 0, sender.port};
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // A short send counts as a failure, like an error.
    if (::sendto(netlink, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof ask))
        return false;

    // The dump may arrive over several datagrams; reading goes on until NLMSG_DONE or an error.
    alignas(nlmsghdr) std::array<std::uint8_t, 32768> buffer;
    while (true) {
        const ssize_t got = ::recv(netlink, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        // A timeout from SO_RCVTIMEO, another error or an empty read ends the dump as failed.
        if (got <= 0) return false;
        auto size = static_cast<unsigned>(got);
        for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(message, size);
             message = NLMSG_NEXT(message, size)) {
            if (message->nlmsg_type == NLMSG_DONE) return true;
            if (message->nlmsg_type == NLMSG_ERROR) return false;
            // Other message types and entries too short to hold an inet_diag_msg are skipped.
            if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
            // idiag_sport is in network order.
            if (ntohs(entry->id.idiag_sport) != sender.port) continue;
            const auto* local = reinterpret_cast<const std::uint8_t*>(entry->id.idiag_src);
            // idiag_src holds 16 bytes; an IPv4 socket uses only its first 4.
            const std::size_t length = entry->idiag_family == AF_INET ? 4 : 16;
            if (can_send_from(std::span(local, length), sender.ip)) owners.push_back(entry->idiag_uid);
        }
    }
}

// [/proc tables]

// Eight hex digits as the kernel prints a 32-bit word: the word's value, whose
// bytes in memory are the address's bytes in network order.
bool hex_word(std::string_view text, std::uint8_t* out) {
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc{} || end != text.data() + text.size()) return false;
    std::memcpy(out, &value, 4);
    return true;
}

// Skips leading blanks, returns the text up to the next blank and leaves the rest in `line`; empty
// once the line is used up.
std::string_view next_field(std::string_view& line) {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    const std::size_t end = std::min(line.find(' '), line.size());
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
}

// The most a table is read: a few hundred thousand sockets.
constexpr std::uintmax_t MOST_TABLE_BYTES = std::uintmax_t{64} << 20;

}  // namespace

std::optional<std::vector<std::uint32_t>> udp_senders_by_netlink(const udp::Address& sender) {
    // On failure the caller falls back to the /proc tables.
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    const Closer closer{fd};
    // The kernel answers at once; a second is a generous bound for a stalled table.
    const timeval most{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &most, sizeof most);
    std::vector<std::uint32_t> owners;
    if (!dump_family(fd, AF_INET, sender, owners)) return std::nullopt;
    // Both families must be dumped in full; a failure of either drops the netlink answer so /proc
    // is tried.
    if (!dump_family(fd, AF_INET6, sender, owners)) return std::nullopt;
    return owners;
}

void senders_in_table(std::string_view table, bool v6, const udp::Address& sender, std::vector<std::uint32_t>& owners) {
    const std::size_t address_digits = v6 ? 32 : 8;
    // The first line is the heading; `start` stays on the newline before each line read.
    std::size_t start = table.find('\n');  // past the heading
    while (start != std::string_view::npos && start < table.size()) {
        const std::size_t end = std::min(table.find('\n', start + 1), table.size());
        std::string_view line = table.substr(start + 1, end - start - 1);
        start = end;
        next_field(line);  // "sl:"
        const std::string_view local = next_field(line);
        // The local field is "ADDRESS:PORT": 8 + 1 + 4 = 13 characters for IPv4, 32 + 1 + 4 = 37
        // for IPv6.
        if (local.size() != address_digits + 5 || local[address_digits] != ':') continue;
        std::uint16_t port = 0;
        const std::string_view port_digits = local.substr(address_digits + 1);
        // The port is four hex digits, e.g. "1F90" for 8080.
        auto [port_end, port_error] = std::from_chars(port_digits.data(), port_digits.data() + 4, port, 16);
        if (port_error != std::errc{} || port_end != port_digits.data() + 4 || port != sender.port) continue;
        Bytes16 bytes{};
        bool read = true;
        // An IPv6 address is printed as four such words, each copied in turn.
        for (std::size_t word = 0; word < address_digits / 8; ++word)
            read = read && hex_word(local.substr(word * 8, 8), bytes.data() + word * 4);
        if (!read) continue;
        for (int skipped = 0; skipped < 5; ++skipped) next_field(line);  // remote, st, queues, timer, retransmits
        const std::string_view uid_text = next_field(line);
        std::uint32_t uid = 0;
        auto [uid_end, uid_error] = std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), uid);
        // A field that is empty or not wholly digits skips the line.
        if (uid_error != std::errc{} || uid_end != uid_text.data() + uid_text.size() || uid_text.empty()) continue;
        // address_digits / 2 gives the address length in bytes: 4 or 16.
        if (can_send_from(std::span(bytes.data(), address_digits / 2), sender.ip)) owners.push_back(uid);
    }
}

std::optional<std::vector<std::uint32_t>> udp_senders_by_proc(const udp::Address& sender) {
    std::vector<std::uint32_t> owners;
    bool any_read = false;
    for (const bool v6 : {false, true}) {
        auto table = tarnvik_core::audio::read_whole(v6 ? "/proc/net/udp6" : "/proc/net/udp", MOST_TABLE_BYTES);
        // A system without IPv6 has no udp6 table; without the IPv4 one nothing can be said.
        if (!table) {
            // A missing IPv4 table makes the answer unknown.
            if (!v6) return std::nullopt;
            continue;
        }
        any_read = true;
        senders_in_table(std::string_view(reinterpret_cast<const char*>(table->data()), table->size()), v6, sender,
                         owners);
    }
    if (!any_read) return std::nullopt;
    return owners;
}

std::optional<std::vector<std::uint32_t>> udp_senders(const udp::Address& sender) {
    // The netlink dump is preferred; /proc is read only when it gave no answer.
    if (auto owners = udp_senders_by_netlink(sender)) return owners;
    return udp_senders_by_proc(sender);
}

bool sent_by(const udp::Address& sender, std::uint32_t uid) {
    const auto owners = udp_senders(sender);
    // No answer or no matching socket at all means the sender is not taken as the uid's.
    if (!owners || owners->empty()) return false;
    for (const std::uint32_t owner : *owners)
        if (owner != uid) return false;
    return true;
}

// The effective uid is the one a socket of this process is owned by.
bool sent_by_us(const udp::Address& sender) { return sent_by(sender, ::geteuid()); }

}  // namespace tarnvik::platform::socket_owner
