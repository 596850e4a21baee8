/*
 * Maps each quality level to its name; a value outside the three enumerators falls back to
 * "Regular".
 */
#include "tarnvik_core/render.hpp"

namespace tarnvik_core::render {

std::string_view name(QualityLevel level) noexcept {
    switch (level) {
        case QualityLevel::Draft: return "Draft";
        case QualityLevel::Regular: return "Regular";
        case QualityLevel::Final: return "Final";
    }
    return "Regular";  // unreachable for the three levels
}

}  // namespace tarnvik_core::render
