#pragma once
// Every thread the player starts runs its body through `guarded`: what escapes
// the body is caught, reported as one line on standard error, and ends only
// that thread, whose channels then read as closed when its objects go.
#include <exception>
#include <string>
#include <string_view>

#include "tarnvik/base/text.hpp"
#include "tarnvik_core/realtime.hpp"

namespace tarnvik::base {

template <class Body>
void guarded(std::string_view thread_name, Body&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        // What escaped may quote outside text (a reader's "last read: '…'").
        tarnvik_core::realtime::error_line(std::string(thread_name) + " ended: " + printable(e.what()));
    } catch (...) {
        tarnvik_core::realtime::error_line(std::string(thread_name) + " ended by an unknown failure");
    }
}

}  // namespace tarnvik::base
