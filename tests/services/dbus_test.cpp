// The D-Bus layer against the test services' session bus (scripts/services).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "tarnvik/platform/dbus.hpp"

namespace tarnvik::platform::dbus {
namespace {

// The bus itself answers these, so a session bus is all they need.
class SessionBus : public ::testing::Test {
protected:
    // Skips unless TARNVIK_SERVICES is set. A failed open ends SetUp with a fatal failure, so the
    // test body never runs with `bus` empty, and every test can use `bus->` without a check.
    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        auto opened = open(Bus::Session);
        ASSERT_TRUE(opened) << opened.error();
        bus.emplace(std::move(*opened));
    }
    // Filled only once the session bus has opened.
    std::optional<Connection> bus;
};

TEST_F(SessionBus, CallsAMethodAndReadsItsReply) {
    // Asking the bus for the owner of its own name returns exactly one string, that same name.
    auto reply = bus->call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetNameOwner", {std::string("org.freedesktop.DBus")}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->read<std::string>(), "org.freedesktop.DBus");
    // Reading past the reply's only value gives an error sentence naming the method, not a default
    // value.
    const auto more = reply->read<std::string>();
    ASSERT_FALSE(more);
    EXPECT_EQ(more.error(), "the reply of org.freedesktop.DBus.GetNameOwner ended early");
    // Unique connection names given by a D-Bus bus always begin with ':'.
    EXPECT_TRUE(bus->unique_name().starts_with(":"));
}

TEST_F(SessionBus, FailuresAreSentencesNamingTheMethod) {
    // A name nobody owns makes the bus answer with an error, which arrives as a failed call whose
    // sentence starts with the method's full name.
    auto missing = bus->call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetNameOwner", {std::string("org.example.Nobody")}});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("org.freedesktop.DBus.GetNameOwner failed: ")) << missing.error();

    auto reply = bus->call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", {}});
    ASSERT_TRUE(reply) << reply.error();
    // GetId answers with a string, so asking for a uint32 is refused, and the sentence gives both
    // type codes.
    const auto wrong = reply->read<std::uint32_t>();
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "the reply of org.freedesktop.DBus.GetId holds 's' where 'u' was expected");
}

TEST_F(SessionBus, PropertiesAndNames) {
    auto features = bus->property<std::string>("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "Interfaces");
    // The bus's Interfaces property is a list, not a string: refused with a sentence.
    ASSERT_FALSE(features);

    // The process id keeps the name apart from other test runs on the same bus.
    const std::string name = "org.tarnvik.Test" + std::to_string(getpid());
    // Flag 4 is the D-Bus "do not queue" flag, so a request for a held name is refused at once
    // instead of waiting in line. That is why the second connection sees false.
    EXPECT_EQ(bus->request_name(name, 4), true);
    auto other = open(Bus::Session);
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(other->request_name(name, 4), false);  // held by the first connection
    EXPECT_TRUE(bus->release_name(name));
    // Once released, the same name goes to the other connection.
    EXPECT_EQ(other->request_name(name, 4), true);
}

// A second connection that answers calls on a thread of its own while it lives.
class Server {
public:
    explicit Server(Connection connection) : bus_(std::move(connection)) {}
    // The thread checks `stop_` between `process` calls, so join waits for at most one call's
    // wait. If `start` was never called, the thread is not joinable and nothing is joined.
    ~Server() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    Connection& bus() { return bus_; }
    void start() {
        thread_ = std::thread([this] {
            // The loop also ends when `process` returns false.
            while (!stop_ && bus_.process(std::chrono::milliseconds(20))) {
            }
        });
    }

private:
    Connection bus_;
    // Atomic because the test's thread writes it while the server thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(SessionBus, DictionariesCrossTheBusWhole) {
    auto other = open(Bus::Session);
    ASSERT_TRUE(other) << other.error();
    Server server(std::move(*other));
    const std::string path = "/org/tarnvik/Echo";
    // The handler sends the dictionary back followed by a uint32 7. A dictionary that cannot be
    // read becomes the call's error.
    ASSERT_TRUE(server.bus().serve(path, "org.tarnvik.Echo", "Echo", [](Reply& args) -> std::expected<std::vector<Value>, std::string> {
        auto dict = args.read<Dict>();
        if (!dict) return std::unexpected(dict.error());
        return std::vector<Value>{*dict, std::uint32_t{7}};
    }));
    const std::string server_name = server.bus().unique_name();  // a connection serves one thread at a time
    server.start();

    Dict sent;
    // The entries cover each kind a Dict carries at its edges: the largest uint32, bytes that are
    // not UTF-8 and end in NUL, an empty string inside a list, a filter with no patterns, and an
    // empty list.
    sent.entries = {
        {"handle_token", std::string("t1")},
        {"modal", true},
        {"count", std::uint32_t{4294967295u}},
        {"current_folder", Bytes{'/', 't', 0xff, 0}},  // not UTF-8, NUL-ended
        {"uris", Strings{"file:///a%20b.mid", ""}},
        {"filters", FileFilters{{"MIDI files", {{0, "*.mid"}, {1, "audio/midi"}}}, {"None", {}}}},
        {"empty", Strings{}},
    };
    // The call goes to the server's unique name, so no well-known name has to be requested.
    auto reply = bus->call({server_name, path, "org.tarnvik.Echo", "Echo", {sent}});
    ASSERT_TRUE(reply) << reply.error();
    const auto echoed = reply->read<Dict>();
    ASSERT_TRUE(echoed) << echoed.error();
    // Whole-dictionary equality means every kind came back unchanged.
    EXPECT_EQ(*echoed, sent);
    ASSERT_NE(echoed->find<Strings>("uris"), nullptr);
    EXPECT_EQ(echoed->find<Strings>("uris")->front(), "file:///a%20b.mid");
    EXPECT_EQ(echoed->find<std::string>("uris"), nullptr);  // of another kind
    EXPECT_EQ(echoed->find<Strings>("missing"), nullptr);
    EXPECT_EQ(reply->read<std::uint32_t>(), 7u);  // the values after the dictionary still read

    // A dictionary is refused where another value stands, with a sentence.
    auto id = bus->call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", {}});
    ASSERT_TRUE(id) << id.error();
    const auto wrong = id->read<Dict>();
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "the reply of org.freedesktop.DBus.GetId holds 's' where a dictionary was expected");
}

TEST_F(SessionBus, DictionariesKeepTheKindsTheyKnowAndSkipTheRest) {
    // The bus's credentials mix kinds a Dict keeps (u) with others (au).
    auto reply = bus->call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetConnectionCredentials", {bus->unique_name()}});
    ASSERT_TRUE(reply) << reply.error();
    // The read keeps ProcessID and leaves out entries of kinds a Dict does not hold, such as
    // UnixGroupIDs, an array of uint32.
    const auto credentials = reply->read<Dict>();
    ASSERT_TRUE(credentials) << credentials.error();
    ASSERT_NE(credentials->find<std::uint32_t>("ProcessID"), nullptr);
    // These are the credentials of this test's own connection, so the process id is ours.
    EXPECT_EQ(*credentials->find<std::uint32_t>("ProcessID"), static_cast<std::uint32_t>(getpid()));
    for (const auto& [key, entry] : credentials->entries) EXPECT_NE(key, "UnixGroupIDs");
}

TEST_F(SessionBus, SignalsReachWhoWatchesTheirPathUntilTheWatchEnds) {
    auto sender = open(Bus::Session);
    ASSERT_TRUE(sender) << sender.error();
    const Signal watched{"/org/tarnvik/request/1", "org.tarnvik.Request", "Response"};
    const Signal elsewhere{"/org/tarnvik/request/2", "org.tarnvik.Request", "Response"};

    int seen = 0;
    std::optional<std::uint32_t> code;
    std::optional<Dict> results;
    // The handler counts calls and keeps the code (99 when it cannot be read) and the dictionary.
    auto watch = bus->subscribe(watched, [&](Reply& args) {
        ++seen;
        code = args.read<std::uint32_t>().value_or(99);
        auto dict = args.read<Dict>();
        if (dict) results = *dict;
    });
    ASSERT_TRUE(watch) << watch.error();

    Dict sent;
    sent.entries = {{"uris", Strings{"file:///x"}}};
    // This one is emitted on another path before the watched one. Seeing exactly one signal shows
    // the subscription filters by path.
    ASSERT_TRUE(sender->emit(elsewhere, {std::uint32_t{5}, Dict{}}));
    ASSERT_TRUE(sender->emit(watched, {std::uint32_t{0}, sent}));
    // Dispatches messages until the predicate holds or the time runs out. The bool inside is true
    // only when the predicate held.
    auto arrived = bus->process_until([&] { return seen > 0; }, std::chrono::seconds(5));
    ASSERT_TRUE(arrived) << arrived.error();
    EXPECT_TRUE(*arrived);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(results, sent);

    // Dropped: a later signal passes unseen, and the wait ends at its time-out.
    { Subscription gone = std::move(*watch); }
    ASSERT_TRUE(sender->emit(watched, {std::uint32_t{1}, Dict{}}));
    // Short on purpose: false here means the dropped watch let the signal pass without running the
    // handler.
    auto quiet = bus->process_until([&] { return seen > 1; }, std::chrono::milliseconds(200));
    ASSERT_TRUE(quiet) << quiet.error();
    EXPECT_FALSE(*quiet);
    EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace tarnvik::platform::dbus
