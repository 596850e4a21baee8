#pragma once
// The one D-Bus layer: a connection to the system or the session bus, method
// calls with a time-out, the replies' values, signals sent and watched.
// Every D-Bus need of the programs goes through it (RealtimeKit for thread
// priorities, device reservation, the desktop portal).
//
//   open(System | Session) ─► Connection ─► call(Call{destination, path, interface, member, args})
//                                │             └─► Reply: values read in order, variants entered
//                                ├─► subscribe(Signal, handler) ─► handler(Reply) inside process*
//                                └─► emit(Signal, args)
//
// Failures are finished sentences that name the bus or the method and the
// reason the bus gave. A connection serves one thread at a time (the caller
// keeps it to itself or behind its own lock); nothing here is for real-time
// threads. The bus library's headers stay in dbus.cpp.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnvik::platform::dbus {

enum class Bus : std::uint8_t { System, Session };

// One argument or reply value of the types the programs use:
// b, i, u, x, t, s (a string), o (an object path), as (a list of strings),
// a{sv} (a dictionary of options, below).
struct ObjectPath {
    std::string path;
    friend bool operator==(const ObjectPath&, const ObjectPath&) = default;
};
using Strings = std::vector<std::string>;

// ay: raw bytes, e.g. a file path that need not be valid UTF-8.
using Bytes = std::vector<std::uint8_t>;
// (sa(us)): a named file filter and its patterns, each with its kind
// (0 a glob such as "*.mid", 1 a media type such as "audio/midi").
struct FileFilter {
    std::string name;
    std::vector<std::pair<std::uint32_t, std::string>> patterns;
    friend bool operator==(const FileFilter&, const FileFilter&) = default;
};
using FileFilters = std::vector<FileFilter>;

// a{sv}: options and results keyed by name. Only the value kinds listed are
// kept; reading a dictionary skips entries of other kinds.
struct Dict {
    using Entry = std::variant<bool, std::uint32_t, std::string, Bytes, Strings, FileFilters>;
    std::vector<std::pair<std::string, Entry>> entries;  // in order

    // The first entry named `key` when it holds a T; null otherwise.
    template <class T>
    const T* find(std::string_view key) const {
        for (const auto& [name, entry] : entries)
            if (name == key) return std::get_if<T>(&entry);
        return nullptr;
    }
    friend bool operator==(const Dict&, const Dict&) = default;
};

using Value = std::variant<bool, std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, std::string, ObjectPath,
                           Strings, Dict>;

// A signal: sent from `path`, of `interface`.`member`.
struct Signal {
    std::string path;       // "/org/freedesktop/portal/desktop/request/1_42/t1"
    std::string interface;  // "org.freedesktop.portal.Request"
    std::string member;     // "Response"
};

struct Call {
    std::string destination;  // a bus name: "org.freedesktop.RealtimeKit1"
    std::string path;         // an object path: "/org/freedesktop/RealtimeKit1"
    std::string interface;    // "org.freedesktop.RealtimeKit1"
    std::string member;       // the method: "MakeThreadRealtime"
    std::vector<Value> args;  // in order; their types make the signature
    std::chrono::milliseconds timeout{5000};
};

// A method's reply: its values are read one at a time, in order.
class Reply {
public:
    Reply(Reply&&) noexcept;
    Reply& operator=(Reply&&) noexcept;
    ~Reply();

    // The next value, which must be of type T (one of Value's); a variant
    // holding a T is entered and read as well. Fails with a sentence naming
    // the method when the next value is missing or of another type.
    template <class T>
    std::expected<T, std::string> read();

    // The unique name of the connection that sent the message (":1.42"), or
    // empty when the bus gave none.
    std::string sender() const;

private:
    friend class Connection;
    friend class Subscription;
    struct Message;
    Reply(std::unique_ptr<Message> message, std::string what);
    std::unique_ptr<Message> message_;
    std::string what_;  // "interface.member", for the sentences
};

// Watching one signal; dropping it stops the watch.
class Subscription {
public:
    Subscription(Subscription&&) noexcept;
    Subscription& operator=(Subscription&&) noexcept;
    ~Subscription();

private:
    friend class Connection;
    struct Watch;
    explicit Subscription(std::unique_ptr<Watch> watch);
    static int dispatch(void* message, void* watch, void* error);
    std::unique_ptr<Watch> watch_;
};

class Connection {
public:
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // Calls the method and waits for its reply up to the call's time-out. Fails
    // with "{interface}.{member} failed: {the bus's reason}".
    std::expected<Reply, std::string> call(const Call& call);

    // A property of an object (org.freedesktop.DBus.Properties.Get), of type T.
    template <class T>
    std::expected<T, std::string> property(const std::string& destination, const std::string& path,
                                           const std::string& interface, const std::string& name);

    // Asks the bus for a well-known name (flags of RequestName: 1 allow
    // replacement, 2 replace existing, 4 do not queue). True when this
    // connection became its owner; false when another holds it.
    std::expected<bool, std::string> request_name(const std::string& name, std::uint64_t flags);
    // Gives a name back; a name this connection does not hold is no failure.
    std::expected<void, std::string> release_name(const std::string& name);

    // Answers calls of `interface`.`member` on the object `path`: the handler
    // reads the call's arguments and gives the reply's values, or a sentence
    // that goes back to the caller as a failure. Calls are answered inside
    // `process`, on the thread that runs it.
    using Handler = std::function<std::expected<std::vector<Value>, std::string>(Reply& args)>;
    std::expected<void, std::string> serve(const std::string& path, const std::string& interface,
                                           const std::string& member, Handler handler);
    // Handles every message that has arrived, waiting up to `timeout` for one.
    std::expected<void, std::string> process(std::chrono::milliseconds timeout);
    // Handles messages as they arrive until `done` says so (true) or `timeout`
    // has passed (false). `done` is asked after each batch of messages.
    std::expected<bool, std::string> process_until(const std::function<bool()>& done,
                                                   std::chrono::milliseconds timeout);

    // Calls `handler` with the arguments of every `signal` that arrives, inside
    // `process` and `process_until`, until the subscription is dropped. The
    // watch is in place when this returns, so a signal answering a call made
    // afterwards is not missed. The handler must not outlive what it touches.
    using SignalHandler = std::function<void(Reply& args)>;
    std::expected<Subscription, std::string> subscribe(const Signal& signal, SignalHandler handler);
    // Sends a signal with these values to whoever watches it.
    std::expected<void, std::string> emit(const Signal& signal, const std::vector<Value>& args);

    // This connection's unique name on the bus (":1.42").
    std::string unique_name() const;
    // "the system bus" or "the session bus".
    const std::string& bus_name() const noexcept { return bus_name_; }

private:
    friend std::expected<Connection, std::string> open(Bus bus);
    struct Handle;
    struct Served;
    static int dispatch(void* message, void* served, void* error);
    Connection(std::unique_ptr<Handle> handle, std::string bus_name);
    std::unique_ptr<Handle> handle_;
    std::string bus_name_;
};

template <>
std::expected<Strings, std::string> Reply::read<Strings>();
template <>
std::expected<Dict, std::string> Reply::read<Dict>();

// A new connection of our own to the bus. Fails with "{the system bus | the
// session bus} cannot be reached: {reason}".
std::expected<Connection, std::string> open(Bus bus);

}  // namespace tarnvik::platform::dbus
