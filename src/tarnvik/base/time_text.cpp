/*
 * Formats seconds as minutes, seconds and tenths, rounding to whole tenths once so that the later
 * split never carries wrongly.
 */
#include "tarnvik/base/time_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tarnvik::base {

std::string mmss(double seconds) {
    const double tenths = seconds > 0.0 ? std::round(seconds * 10.0) : 0.0;
    // The cap keeps the cast defined for infinite or huge input.
    const auto whole = static_cast<std::uint64_t>(std::min(tenths, 1e18));
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%llu:%02u.%u", static_cast<unsigned long long>(whole / 600),
                  static_cast<unsigned>(whole % 600 / 10), static_cast<unsigned>(whole % 10));
    return buffer;
}

}  // namespace tarnvik::base
