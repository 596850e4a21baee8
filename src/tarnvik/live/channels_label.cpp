/*
 * Builds the label in one pass over channels 1 to 16, one run of set bits at a time.
 */
#include "tarnvik/live/channels_label.hpp"

#include <fmt/format.h>

namespace tarnvik::live {

std::string channels_label(std::uint16_t mask) {
    std::string text;
    const auto add = [&](std::string piece) {
        if (!text.empty()) text += ',';
        text += piece;
    };
    int channel = 1;
    while (channel <= 16) {
        if (((mask >> (channel - 1)) & 1u) == 0) {
            ++channel;
            continue;
        }
        int last = channel;
        while (last < 16 && ((mask >> last) & 1u) != 0) ++last;
        // A run of channels 1 and 2 gives 2-1=1 and reads "1,2"; channels 7 to 10 give 3 and read
        // "7-10".
        if (last - channel >= 2) {
            add(fmt::format("{}-{}", channel, last));
        } else {
            for (int c = channel; c <= last; ++c) add(std::to_string(c));
        }
        channel = last + 1;
    }
    return text;
}

}  // namespace tarnvik::live
