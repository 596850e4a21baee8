#include "tarnvik/builtin_presets.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tarnvik/product.hpp"
#include "tarnvik_core/fatal.hpp"

namespace tarnvik {

namespace {

std::string text_member(const nlohmann::json& document, const char* key) {
    if (!document.is_object()) return {};
    const auto it = document.find(key);
    return it != document.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<BuiltIn> build_table() {
    const auto texts = product::get().built_ins;
    std::vector<BuiltIn> table;
    table.reserve(texts.size());
    for (const std::string_view text : texts) table.push_back(read_built_in(text));
    return table;
}

}  // namespace

BuiltIn read_built_in(std::string_view json) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(json);
    } catch (const nlohmann::json::parse_error& error) {
        tarnvik_core::fatal(fmt::format("a built-in preset's file: {}", error.what()));
    }
    return {text_member(document, "name"), text_member(document, "description"), text_member(document, "family"),
            json};
}

const std::vector<BuiltIn>& built_ins() {
    // Built by the first caller, other callers wait; never destroyed, so a
    // thread still reading at exit finds it whole.
    static const std::vector<BuiltIn>* const table = new std::vector<BuiltIn>(build_table());
    return *table;
}

}  // namespace tarnvik
