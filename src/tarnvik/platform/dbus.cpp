/*
 * Wraps sd-bus so callers can build method calls and signals from Value variants, send them, and
 * read typed results from the replies, or serve methods and watch signals. A Connection owns a
 * Handle holding the sd_bus and its served methods, and each Reply owns one reference to its
 * message through Reply::Message, released when the Reply dies. Reading a Reply moves the
 * message's cursor, so successive reads take successive arguments. Failures come back as sentences
 * naming the bus or the "interface.member" involved. Served handlers and signal watches run only
 * while the connection is processed with process or process_until.
 */
#include "tarnvik/platform/dbus.hpp"

#include <systemd/sd-bus.h>

#include <cstring>
#include <iterator>
#include <optional>
#include <type_traits>

namespace tarnvik::platform::dbus {

namespace {

// The type letter of a value's alternative.
template <class T>
constexpr char type_of() {
    // Only these seven alternatives have a letter. read<T> uses the same letter both to check the
    // peeked type and to read the value.
    if constexpr (std::is_same_v<T, bool>) return SD_BUS_TYPE_BOOLEAN;
    if constexpr (std::is_same_v<T, std::int32_t>) return SD_BUS_TYPE_INT32;
    if constexpr (std::is_same_v<T, std::uint32_t>) return SD_BUS_TYPE_UINT32;
    if constexpr (std::is_same_v<T, std::int64_t>) return SD_BUS_TYPE_INT64;
    if constexpr (std::is_same_v<T, std::uint64_t>) return SD_BUS_TYPE_UINT64;
    if constexpr (std::is_same_v<T, std::string>) return SD_BUS_TYPE_STRING;
    if constexpr (std::is_same_v<T, ObjectPath>) return SD_BUS_TYPE_OBJECT_PATH;
}

// sd-bus returns negative errno codes, so the sign is flipped before looking up the system's text.
// For example, -ENOENT gives the text for ENOENT.
std::string reason_of(int negative_errno) { return std::strerror(-negative_errno); }

// The bus's own words for a failed call: its message, else its error name,
// else the system's text for the code.
std::string reason_of(const sd_bus_error& error, int negative_errno) {
    // An empty message or name counts as absent, so a bare "" never becomes the reason.
    if (error.message != nullptr && *error.message != '\0') return error.message;
    if (error.name != nullptr && *error.name != '\0') return error.name;
    return reason_of(negative_errno);
}

// Writes an "as" array. The loop stops at the first failing append and returns that code with the
// array left open. The array is closed only on success. An empty list gives an empty array.
int append_strings(sd_bus_message* m, const Strings& strings) {
    int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "s");
    for (std::size_t i = 0; r >= 0 && i < strings.size(); ++i) {
        r = sd_bus_message_append_basic(m, SD_BUS_TYPE_STRING, strings[i].c_str());
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// Writes "a(sa(us))": each filter is a struct of its name and an array of (kind, pattern) pairs. A
// filter named "Images" holding one pattern (0, "*.png") becomes ("Images", [(0, "*.png")]). A
// failure inside the pattern loop returns at once; every other failure breaks out and comes back
// through the final line unchanged.
int append_filters(sd_bus_message* m, const FileFilters& filters) {
    int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "(sa(us))");
    for (std::size_t i = 0; r >= 0 && i < filters.size(); ++i) {
        const FileFilter& filter = filters[i];
        if ((r = sd_bus_message_open_container(m, SD_BUS_TYPE_STRUCT, "sa(us)")) < 0) break;
        if ((r = sd_bus_message_append_basic(m, SD_BUS_TYPE_STRING, filter.name.c_str())) < 0) break;
        if ((r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "(us)")) < 0) break;
        for (const auto& [kind, pattern] : filter.patterns) {
            if ((r = sd_bus_message_append(m, "(us)", kind, pattern.c_str())) < 0) return r;
        }
        // The first close ends the pattern array and the second ends the filter's struct; the
        // outer array is closed after the loop.
        if ((r = sd_bus_message_close_container(m)) < 0) break;
        r = sd_bus_message_close_container(m);
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// The signature of a dictionary entry's value.
const char* signature_of(const Dict::Entry& entry) {
    // Indexed by the Entry's alternative, so the table must list signatures in the order of
    // Dict::Entry's alternatives: bool, uint32, string, Bytes, Strings, FileFilters. The
    // static_assert catches a wrong count, not a reordering.
    static constexpr const char* SIGNATURES[] = {"b", "u", "s", "ay", "as", "a(sa(us))"};
    static_assert(std::size(SIGNATURES) == std::variant_size_v<Dict::Entry>);
    return SIGNATURES[entry.index()];
}

// Writes the value into a variant container the caller has already opened with signature_of's
// signature. The last branch is reached only by FileFilters, the one alternative left.
int append_entry(sd_bus_message* m, const Dict::Entry& entry) {
    return std::visit(
        [m](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                const int b = v ? 1 : 0;
                return sd_bus_message_append_basic(m, SD_BUS_TYPE_BOOLEAN, &b);
            } else if constexpr (std::is_same_v<T, std::uint32_t>) {
                return sd_bus_message_append_basic(m, SD_BUS_TYPE_UINT32, &v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return sd_bus_message_append_basic(m, SD_BUS_TYPE_STRING, v.c_str());
            } else if constexpr (std::is_same_v<T, Bytes>) {
                return sd_bus_message_append_array(m, SD_BUS_TYPE_BYTE, v.data(), v.size());
            } else if constexpr (std::is_same_v<T, Strings>) {
                return append_strings(m, v);
            } else {
                return append_filters(m, v);
            }
        },
        entry);
}

// Each entry becomes a dict entry holding the key and a variant. A key "k" with a uint32 of 5 is
// written as {"k", <u 5>}. Closing the variant and then the entry mirrors the two opens, and the
// outer array is closed only when every entry went in.
int append_dict(sd_bus_message* m, const Dict& dict) {
    int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
    for (std::size_t i = 0; r >= 0 && i < dict.entries.size(); ++i) {
        const auto& [key, entry] = dict.entries[i];
        if ((r = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) < 0) break;
        if ((r = sd_bus_message_append_basic(m, SD_BUS_TYPE_STRING, key.c_str())) < 0) break;
        if ((r = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, signature_of(entry))) < 0) break;
        if ((r = append_entry(m, entry)) < 0) break;
        if ((r = sd_bus_message_close_container(m)) < 0) break;
        r = sd_bus_message_close_container(m);
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// Strings and dictionaries are containers. Text and object paths pass a C string. The remaining
// alternatives pass their own address, read at the width of the letter type_of gives.
int append(sd_bus_message* m, const Value& value) {
    return std::visit(
        [m](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Strings>) {
                return append_strings(m, v);
            } else if constexpr (std::is_same_v<T, Dict>) {
                return append_dict(m, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return sd_bus_message_append_basic(m, type_of<T>(), v.c_str());
            } else if constexpr (std::is_same_v<T, ObjectPath>) {
                return sd_bus_message_append_basic(m, type_of<T>(), v.path.c_str());
            } else if constexpr (std::is_same_v<T, bool>) {
                const int b = v ? 1 : 0;  // the bus's booleans are ints
                return sd_bus_message_append_basic(m, type_of<T>(), &b);
            } else {
                return sd_bus_message_append_basic(m, type_of<T>(), &v);
            }
        },
        value);
}

// [section] reading dictionaries

// Reads the current container's strings (the array is already entered).
int read_strings(sd_bus_message* m, Strings& out) {
    // Stops when sd-bus reports the end of the container (0) or a failure (negative), and returns
    // that code. Leaving the array is the caller's job. Each string is copied, because the pointer
    // refers into the message.
    int r;
    const char* text = nullptr;
    while ((r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &text)) > 0) out.emplace_back(text);
    return r;
}

// One filter is added per struct, and only once its name, its pattern array and both containers
// have been read and left, so a failure never leaves half a filter in `out`. A clean end returns
// 0.
int read_filters(sd_bus_message* m, FileFilters& out) {
    int r;
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "sa(us)")) > 0) {
        FileFilter filter;
        const char* name = nullptr;
        if ((r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &name)) < 0) return r;
        filter.name = name;
        if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(us)")) < 0) return r;
        std::uint32_t kind = 0;
        const char* pattern = nullptr;
        while ((r = sd_bus_message_read(m, "(us)", &kind, &pattern)) > 0) filter.patterns.emplace_back(kind, pattern);
        if (r < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        out.push_back(std::move(filter));
    }
    return r;
}

// Reads a dictionary entry's value of the given signature (the variant is
// entered); a value of a kind a Dict does not keep is skipped, `out` left empty.
int read_entry(sd_bus_message* m, std::string_view signature, std::optional<Dict::Entry>& out) {
    // The signature must match exactly. "as" and "a(sa(us))" share the array path, and any other
    // signature, such as "i" or "a{sv}", is skipped.
    int r = 0;
    if (signature == "b") {
        int b = 0;
        r = sd_bus_message_read_basic(m, SD_BUS_TYPE_BOOLEAN, &b);
        out = b != 0;
    } else if (signature == "u") {
        std::uint32_t u = 0;
        r = sd_bus_message_read_basic(m, SD_BUS_TYPE_UINT32, &u);
        out = u;
    } else if (signature == "s") {
        const char* text = nullptr;
        r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &text);
        if (r > 0) out = std::string(text);
    } else if (signature == "ay") {
        const void* data = nullptr;
        std::size_t size = 0;
        r = sd_bus_message_read_array(m, SD_BUS_TYPE_BYTE, &data, &size);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        if (r >= 0) out = Bytes(bytes, bytes + size);
    } else if (signature == "as" || signature == "a(sa(us))") {
        // data() + 1 drops the leading 'a' and gives the element signature: "s" or "(sa(us))". The
        // signature is used here and in the skip below as a C string, so the view must point into
        // NUL-terminated text.
        if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, signature.data() + 1)) < 0) return r;
        if (signature == "as") {
            Strings strings;
            r = read_strings(m, strings);
            out = std::move(strings);
        } else {
            FileFilters filters;
            r = read_filters(m, filters);
            out = std::move(filters);
        }
        // The array is left only after its elements read cleanly; the variant itself is left by
        // the caller.
        if (r >= 0) r = sd_bus_message_exit_container(m);
    } else {
        r = sd_bus_message_skip(m, signature.data());
    }
    return r;
}

}  // namespace

// Owns one reference to an sd_bus_message and releases it on destruction. Copying is disabled so
// that reference is released exactly once. It holds replies, incoming calls and signals
// (referenced again before wrapping), and outgoing messages being built, so every early return
// releases them.
struct Reply::Message {
    explicit Message(sd_bus_message* m_) : m(m_) {}
    ~Message() { sd_bus_message_unref(m); }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    sd_bus_message* m;
};

// One served method: the interface and member it answers, its handler, and the slot that
// registered it. Each is kept behind a unique_ptr, so the address given to sd-bus as userdata
// stays put when the vector grows.
struct Connection::Served {
    std::string interface;
    std::string member;
    Handler handler;
    sd_bus_slot* slot = nullptr;
};

struct Connection::Handle {
    explicit Handle(sd_bus* bus_) : bus(bus_) {}
    // The slots are released before the bus is flushed, closed and unreferenced, so no callback
    // can reach a Served after the vector frees it. The flush sends anything still queued.
    ~Handle() {
        for (const auto& s : served) sd_bus_slot_unref(s->slot);
        sd_bus_flush_close_unref(bus);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    sd_bus* bus;
    std::vector<std::unique_ptr<Served>> served;
};

// [section] replies

Reply::Reply(std::unique_ptr<Message> message, std::string what) : message_(std::move(message)), what_(std::move(what)) {}
// Defined here, where Message is a complete type, as unique_ptr's deleter requires.
Reply::Reply(Reply&&) noexcept = default;
Reply& Reply::operator=(Reply&&) noexcept = default;
Reply::~Reply() = default;

// Empty when the message carries no sender field.
std::string Reply::sender() const {
    const char* name = sd_bus_message_get_sender(message_->m);
    return name != nullptr ? name : "";
}

template <>
std::expected<Strings, std::string> Reply::read<Strings>() {
    sd_bus_message* m = message_->m;
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r == 0) return std::unexpected("the reply of " + what_ + " ended early");
    if (r < 0) return std::unexpected("the reply of " + what_ + " does not read: " + reason_of(r));
    if (type != SD_BUS_TYPE_ARRAY || contents == nullptr || std::strcmp(contents, "s") != 0) {
        return std::unexpected("the reply of " + what_ + " holds '" + std::string(1, type) +
                               "' where a list of strings was expected");
    }
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s")) < 0) {
        return std::unexpected("the reply of " + what_ + " does not read: " + reason_of(r));
    }
    Strings out;
    const char* text = nullptr;
    while ((r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &text)) > 0) out.emplace_back(text);
    if (r < 0) return std::unexpected("the reply of " + what_ + " does not read: " + reason_of(r));
    // The result of leaving the array is not checked.
    sd_bus_message_exit_container(m);
    return out;
}

template <>
std::expected<Dict, std::string> Reply::read<Dict>() {
    sd_bus_message* m = message_->m;
    // Builds the shared sentence for any read failure from sd-bus's negative code.
    const auto broken = [this](int r) {
        return std::unexpected("the reply of " + what_ + " does not read: " + reason_of(r));
    };
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r == 0) return std::unexpected("the reply of " + what_ + " ended early");
    if (r < 0) return broken(r);
    if (type != SD_BUS_TYPE_ARRAY || contents == nullptr || std::strcmp(contents, "{sv}") != 0) {
        return std::unexpected("the reply of " + what_ + " holds '" + std::string(1, type) +
                               "' where a dictionary was expected");
    }
    // Entries are kept in reply order, and a repeated key is kept as a second entry.
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}")) < 0) return broken(r);
    Dict out;
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &key)) < 0) return broken(r);
        std::string name(key);
        // The variant's contents give the value's signature, which read_entry needs before
        // anything can be read.
        if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0) return broken(r);
        // Held as a std::string so read_entry can pass its data() on as a NUL-terminated
        // signature.
        const std::string signature = contents != nullptr ? contents : "";
        if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, signature.c_str())) < 0) return broken(r);
        std::optional<Dict::Entry> entry;
        if ((r = read_entry(m, signature, entry)) < 0) return broken(r);
        if ((r = sd_bus_message_exit_container(m)) < 0) return broken(r);
        if ((r = sd_bus_message_exit_container(m)) < 0) return broken(r);
        // Values of kinds a Dict does not keep leave `entry` empty and are dropped. From {"a": <i
        // 3>, "b": <u 4>}, only "b" is kept.
        if (entry) out.entries.emplace_back(std::move(name), std::move(*entry));
    }
    if (r < 0) return broken(r);
    if ((r = sd_bus_message_exit_container(m)) < 0) return broken(r);
    return out;
}

template <class T>
std::expected<T, std::string> Reply::read() {
    sd_bus_message* m = message_->m;
    // The value may stand bare or inside a variant whose contents is exactly that one letter,
    // which is how Properties.Get answers. Reading a uint32 property finds a variant of "u",
    // enters it, reads and leaves it. A variant of "s" in the same place is not entered, so the
    // type stays 'v' and the sentence says "holds 'v' where 'u' was expected".
    constexpr char wanted = type_of<T>();
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r == 0) return std::unexpected("the reply of " + what_ + " ended early");
    if (r < 0) return std::unexpected("the reply of " + what_ + " does not read: " + reason_of(r));
    bool entered = false;
    if (type == SD_BUS_TYPE_VARIANT && contents != nullptr && contents[0] == wanted && contents[1] == '\0') {
        r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents);
        if (r < 0) return std::unexpected("the reply of " + what_ + " does not read: " + reason_of(r));
        entered = true;
        type = wanted;
    }
    if (type != wanted) {
        return std::unexpected("the reply of " + what_ + " holds '" + std::string(1, type) + "' where '" +
                               std::string(1, wanted) + "' was expected");
    }
    T out{};
    // Text is copied into the result, since sd-bus's pointer refers into the message.
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, ObjectPath>) {
        const char* text = nullptr;
        r = sd_bus_message_read_basic(m, wanted, &text);
        if (r > 0) {
            if constexpr (std::is_same_v<T, std::string>) {
                out = text;
            } else {
                out.path = text;
            }
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        // A boolean is read into an int, as sd-bus stores it.
        int b = 0;
        r = sd_bus_message_read_basic(m, wanted, &b);
        out = b != 0;
    } else {
        // The remaining types are read straight into `out`, whose width matches the letter.
        r = sd_bus_message_read_basic(m, wanted, &out);
    }
    if (r < 0) return std::unexpected("the reply of " + what_ + " does not read: " + reason_of(r));
    // Only a variant that was entered is left; the result of leaving it is not checked.
    if (entered) sd_bus_message_exit_container(m);
    return out;
}

// Only these instantiations exist beyond this file; Strings and Dict use the specializations
// above.
template std::expected<bool, std::string> Reply::read<bool>();
template std::expected<std::int32_t, std::string> Reply::read<std::int32_t>();
template std::expected<std::uint32_t, std::string> Reply::read<std::uint32_t>();
template std::expected<std::int64_t, std::string> Reply::read<std::int64_t>();
template std::expected<std::uint64_t, std::string> Reply::read<std::uint64_t>();
template std::expected<std::string, std::string> Reply::read<std::string>();
template std::expected<ObjectPath, std::string> Reply::read<ObjectPath>();

// [section] connections

Connection::Connection(std::unique_ptr<Handle> handle, std::string bus_name)
    : handle_(std::move(handle)), bus_name_(std::move(bus_name)) {}
// Defined here, where Handle is a complete type, for unique_ptr's deleter.
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

// Bus::System opens the system bus and anything else the user's session bus. The bus's name is
// kept for the sentences of later failures.
std::expected<Connection, std::string> open(Bus bus) {
    const std::string name = bus == Bus::System ? "the system bus" : "the session bus";
    sd_bus* handle = nullptr;
    const int r = bus == Bus::System ? sd_bus_open_system(&handle) : sd_bus_open_user(&handle);
    if (r < 0) return std::unexpected(name + " cannot be reached: " + reason_of(r));
    return Connection(std::make_unique<Connection::Handle>(handle), name);
}

// `request` releases the built message on every return. Arguments go in the order given.
std::expected<Reply, std::string> Connection::call(const Call& call) {
    const std::string what = call.interface + "." + call.member;
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(handle_->bus, &m, call.destination.c_str(), call.path.c_str(),
                                           call.interface.c_str(), call.member.c_str());
    if (r < 0) return std::unexpected(what + " failed: " + reason_of(r));
    const Reply::Message request(m);
    for (const Value& value : call.args) {
        r = append(m, value);
        if (r < 0) return std::unexpected(what + " failed: " + reason_of(r));
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Milliseconds become microseconds, with zero or less raised to 1 ms: 0 ms gives 1000 µs and
    // 250 ms gives 250000 µs. The raise matters because 0 would make sd_bus_call use its own
    // default timeout.
    const auto timeout_us = static_cast<std::uint64_t>(call.timeout.count() > 0 ? call.timeout.count() : 1) * 1000;
    r = sd_bus_call(handle_->bus, m, timeout_us, &error, &reply);
    if (r < 0) {
        // The bus's own error words are taken before the error is freed; the error is freed on
        // both paths.
        std::string reason = reason_of(error, r);
        sd_bus_error_free(&error);
        return std::unexpected(what + " failed: " + reason);
    }
    sd_bus_error_free(&error);
    return Reply(std::make_unique<Reply::Message>(reply), what);
}

template <class T>
std::expected<T, std::string> Connection::property(const std::string& destination, const std::string& path,
                                                   const std::string& interface, const std::string& name) {
    // Get takes the interface and the property name as two string arguments and answers with a
    // variant, which read<T> unwraps.
    auto reply = call(Call{destination, path, "org.freedesktop.DBus.Properties", "Get", {interface, name}});
    if (!reply) return std::unexpected(reply.error());
    return reply->read<T>();
}

// Properties can be read as bool, int32, uint32, int64 and string only.
template std::expected<bool, std::string> Connection::property<bool>(const std::string&, const std::string&,
                                                                      const std::string&, const std::string&);
template std::expected<std::int32_t, std::string> Connection::property<std::int32_t>(const std::string&,
                                                                                      const std::string&,
                                                                                      const std::string&,
                                                                                      const std::string&);
template std::expected<std::uint32_t, std::string> Connection::property<std::uint32_t>(const std::string&,
                                                                                        const std::string&,
                                                                                        const std::string&,
                                                                                        const std::string&);
template std::expected<std::int64_t, std::string> Connection::property<std::int64_t>(const std::string&,
                                                                                      const std::string&,
                                                                                      const std::string&,
                                                                                      const std::string&);
template std::expected<std::string, std::string> Connection::property<std::string>(const std::string&,
                                                                                    const std::string&,
                                                                                    const std::string&,
                                                                                    const std::string&);

namespace {
// Addresses the bus daemon itself.
Call bus_call(std::string member, std::vector<Value> args) {
    return Call{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", std::move(member),
                std::move(args)};
}
}  // namespace

std::expected<bool, std::string> Connection::request_name(const std::string& name, std::uint64_t flags) {
    // RequestName takes a uint32, so flags beyond 32 bits are dropped.
    auto reply = call(bus_call("RequestName", {name, static_cast<std::uint32_t>(flags)}));
    if (!reply) return std::unexpected(reply.error());
    auto answer = reply->read<std::uint32_t>();
    if (!answer) return std::unexpected(answer.error());
    // 1: now the primary owner; 4: was already; 2 queued and 3 exists: another holds it.
    return *answer == 1 || *answer == 4;
}

// The reply's content is not read, so success means only that the daemon answered without an
// error.
std::expected<void, std::string> Connection::release_name(const std::string& name) {
    auto reply = call(bus_call("ReleaseName", {name}));
    if (!reply) return std::unexpected(reply.error());
    return {};
}

// sd-bus calls this for every method call on the registered path. Returning 0 for another
// interface or member lets the next handler on the same path, or sd-bus's default reply, answer
// it.
int Connection::dispatch(void* message, void* data, void*) {
    auto* m = static_cast<sd_bus_message*>(message);
    auto* served = static_cast<Served*>(data);
    if (!sd_bus_message_is_method_call(m, served->interface.c_str(), served->member.c_str())) return 0;
    // The extra reference balances the one the Reply releases, so sd-bus keeps its own reference.
    Reply args(std::make_unique<Reply::Message>(sd_bus_message_ref(m)), served->interface + "." + served->member);
    const auto values = served->handler(args);
    // A failing handler answers with the generic failure error and the handler's sentence. "%s"
    // keeps a '%' in that sentence from being read as a format.
    if (!values) return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_FAILED, "%s", values.error().c_str());
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    const Reply::Message owned(reply);
    for (const Value& value : *values) {
        if ((r = append(reply, value)) < 0) return r;
    }
    // A null bus sends on the bus the call came in on. A return of 1 tells sd-bus the call was
    // answered.
    r = sd_bus_send(nullptr, reply, nullptr);
    return r < 0 ? r : 1;
}

std::expected<void, std::string> Connection::serve(const std::string& path, const std::string& interface,
                                                   const std::string& member, Handler handler) {
    // Allocated before registering, so the pointer given as userdata is final. On failure it is
    // freed here, and on success the Handle keeps it and its slot.
    auto served = std::make_unique<Served>(Served{interface, member, std::move(handler), nullptr});
    const int r = sd_bus_add_object(
        handle_->bus, &served->slot, path.c_str(),
        [](sd_bus_message* m, void* data, sd_bus_error* error) { return dispatch(m, data, error); }, served.get());
    if (r < 0) return std::unexpected("serving " + interface + "." + member + " failed: " + reason_of(r));
    handle_->served.push_back(std::move(served));
    return {};
}

// Runs everything already pending, waits up to `timeout` for more, then runs what arrived. 50 ms
// waits at most 50000 µs, and zero or less does not wait at all.
std::expected<void, std::string> Connection::process(std::chrono::milliseconds timeout) {
    const auto drain = [this]() -> int {
        int r;
        // sd_bus_process returns a positive value while it handled something and 0 once nothing is
        // left.
        while ((r = sd_bus_process(handle_->bus, nullptr)) > 0) {
        }
        return r;
    };
    int r = drain();
    if (r >= 0) r = sd_bus_wait(handle_->bus, static_cast<std::uint64_t>(timeout.count() > 0 ? timeout.count() : 0) * 1000);
    if (r >= 0) r = drain();
    if (r < 0) return std::unexpected(bus_name_ + " failed: " + reason_of(r));
    return {};
}

std::expected<bool, std::string> Connection::process_until(const std::function<bool()>& done,
                                                           std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so the total wait over all rounds stays within `timeout`. `done`
    // is checked after each round of processing, at least once even with a zero timeout. The
    // result is false when time ran out first.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int r;
        while ((r = sd_bus_process(handle_->bus, nullptr)) > 0) {
        }
        if (r < 0) return std::unexpected(bus_name_ + " failed: " + reason_of(r));
        if (done()) return true;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        r = sd_bus_wait(handle_->bus,
                        static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::microseconds>(left).count()));
        if (r < 0) return std::unexpected(bus_name_ + " failed: " + reason_of(r));
    }
}

// [section] signals

struct Subscription::Watch {
    // Runs for each matching signal with its arguments as a Reply.
    Connection::SignalHandler handler;
    std::string what;  // "interface.member", for the sentences
    // Owned by the Subscription; releasing it stops the watch.
    sd_bus_slot* slot = nullptr;
};

Subscription::Subscription(std::unique_ptr<Watch> watch) : watch_(std::move(watch)) {}
Subscription::Subscription(Subscription&&) noexcept = default;
// The old slot is released before its Watch is freed, so sd-bus can never call back into freed
// memory.
Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        if (watch_) sd_bus_slot_unref(watch_->slot);
        watch_ = std::move(other.watch_);
    }
    return *this;
}
Subscription::~Subscription() {
    if (watch_) sd_bus_slot_unref(watch_->slot);
}

// The extra reference balances the one the Reply releases. The handler's result is not used.
int Subscription::dispatch(void* message, void* data, void*) {
    auto* watch = static_cast<Watch*>(data);
    Reply args(std::make_unique<Reply::Message>(sd_bus_message_ref(static_cast<sd_bus_message*>(message))),
               watch->what);
    watch->handler(args);
    return 0;  // others watching the same signal see it too
}

std::expected<Subscription, std::string> Connection::subscribe(const Signal& signal, SignalHandler handler) {
    const std::string what = signal.interface + "." + signal.member;
    // Heap-allocated, so the userdata pointer stays valid while the Subscription is moved. On
    // failure the Watch is freed here.
    auto watch = std::make_unique<Subscription::Watch>(Subscription::Watch{std::move(handler), what, nullptr});
    // No sender in the match: the bus daemon would resolve a well-known name,
    // the local filter would not, and the path already says whose signal it is.
    const int r = sd_bus_match_signal(
        handle_->bus, &watch->slot, nullptr, signal.path.c_str(), signal.interface.c_str(), signal.member.c_str(),
        [](sd_bus_message* m, void* data, sd_bus_error* error) { return Subscription::dispatch(m, data, error); },
        watch.get());
    if (r < 0) return std::unexpected("watching " + what + " on " + bus_name_ + " failed: " + reason_of(r));
    return Subscription(std::move(watch));
}

// The built signal is released by `owned` on every return. Arguments go in the order given.
std::expected<void, std::string> Connection::emit(const Signal& signal, const std::vector<Value>& args) {
    const std::string what = signal.interface + "." + signal.member;
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(handle_->bus, &m, signal.path.c_str(), signal.interface.c_str(),
                                      signal.member.c_str());
    if (r < 0) return std::unexpected("sending " + what + " failed: " + reason_of(r));
    const Reply::Message owned(m);
    for (const Value& value : args) {
        if ((r = append(m, value)) < 0) return std::unexpected("sending " + what + " failed: " + reason_of(r));
    }
    // Flushed at once: a connection that is not processed would keep it queued.
    if ((r = sd_bus_send(handle_->bus, m, nullptr)) < 0 || (r = sd_bus_flush(handle_->bus)) < 0) {
        return std::unexpected("sending " + what + " failed: " + reason_of(r));
    }
    return {};
}

// Empty when sd-bus cannot give the connection's unique name.
std::string Connection::unique_name() const {
    const char* name = nullptr;
    if (sd_bus_get_unique_name(handle_->bus, &name) < 0 || name == nullptr) return {};
    return name;
}

}  // namespace tarnvik::platform::dbus
