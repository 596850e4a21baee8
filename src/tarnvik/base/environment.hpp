#pragma once
// Test switches in the environment count only when set to exactly their
// value: "11", a word or bytes that are not text leave them off.
#include <cstdlib>
#include <string_view>

namespace tarnvik::base {

// Whether the environment variable `name` is set to exactly `value`.
inline bool environment_is(const char* name, std::string_view value) {
    const char* set = std::getenv(name);
    return set != nullptr && std::string_view(set) == value;
}

}  // namespace tarnvik::base
