/*
 * Checks that opening the session bus fails with a readable sentence when its address points at
 * nothing, using a guard that sets the address variable for the test and restores it afterwards.
 */
#include "tarnvik/platform/dbus.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tarnvik::platform::dbus {
namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvSet {
public:
    EnvSet(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before setenv runs, since setenv may overwrite the
        // storage that getenv's pointer refers to.
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value, 1);
    }
    ~EnvSet() {
        // A variable that was unset before is removed again, not left set to an empty string.
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DBus, UnreachableBusIsASentence) {
    const EnvSet address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnvik-test-bus");
    const auto bus = open(Bus::Session);
    ASSERT_FALSE(bus);
    EXPECT_TRUE(bus.error().starts_with("the session bus cannot be reached: ")) << bus.error();
}

}  // namespace
}  // namespace tarnvik::platform::dbus
