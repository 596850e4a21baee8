// The D-Bus layer against the test services' session bus (scripts/services).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tarnvik/platform/dbus.hpp"

namespace tarnvik::platform::dbus {
namespace {

// The bus itself answers these, so a session bus is all they need.
class SessionBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        auto opened = open(Bus::Session);
        ASSERT_TRUE(opened) << opened.error();
        bus.emplace(std::move(*opened));
    }
    std::optional<Connection> bus;
};

TEST_F(SessionBus, CallsAMethodAndReadsItsReply) {
    auto reply = bus->call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetNameOwner", {std::string("org.freedesktop.DBus")}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->read<std::string>(), "org.freedesktop.DBus");
    const auto more = reply->read<std::string>();
    ASSERT_FALSE(more);
    EXPECT_EQ(more.error(), "the reply of org.freedesktop.DBus.GetNameOwner ended early");
    EXPECT_TRUE(bus->unique_name().starts_with(":"));
}

TEST_F(SessionBus, FailuresAreSentencesNamingTheMethod) {
    auto missing = bus->call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetNameOwner", {std::string("org.example.Nobody")}});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("org.freedesktop.DBus.GetNameOwner failed: ")) << missing.error();

    auto reply = bus->call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", {}});
    ASSERT_TRUE(reply) << reply.error();
    const auto wrong = reply->read<std::uint32_t>();
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "the reply of org.freedesktop.DBus.GetId holds 's' where 'u' was expected");
}

TEST_F(SessionBus, PropertiesAndNames) {
    auto features = bus->property<std::string>("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "Interfaces");
    // The bus's Interfaces property is a list, not a string: refused with a sentence.
    ASSERT_FALSE(features);

    const std::string name = "org.tarnvik.Test" + std::to_string(getpid());
    EXPECT_EQ(bus->request_name(name, 4), true);
    auto other = open(Bus::Session);
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(other->request_name(name, 4), false);  // held by the first connection
    EXPECT_TRUE(bus->release_name(name));
    EXPECT_EQ(other->request_name(name, 4), true);
}

}  // namespace
}  // namespace tarnvik::platform::dbus
