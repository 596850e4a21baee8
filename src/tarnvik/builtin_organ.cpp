// The organ edition's built-in documents: the starting sound, then the sixteen
// tonewheel and twelve pipe organ presets in menu order.
#include <algorithm>
#include <array>

#include "tarnvik/builtin_organ_pipe.hpp"
#include "tarnvik/builtin_organ_tonewheel.hpp"
#include "tarnvik/builtin_presets.hpp"

namespace tarnvik::builtin {

namespace {

constexpr auto ORGAN_LIST = [] {
    std::array<std::string_view, organ::TONEWHEEL_PRESETS.size() + organ::PIPE_PRESETS.size()> all{};
    const auto pipes = std::copy(organ::TONEWHEEL_PRESETS.begin(), organ::TONEWHEEL_PRESETS.end(), all.begin());
    std::copy(organ::PIPE_PRESETS.begin(), organ::PIPE_PRESETS.end(), pipes);
    return all;
}();
static_assert(ORGAN_LIST.size() == 28);

}  // namespace

constinit const std::string_view ORGAN_START = organ::START;
constinit const std::span<const std::string_view> ORGAN_PRESETS{ORGAN_LIST};

}  // namespace tarnvik::builtin
