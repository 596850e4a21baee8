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

std::vector<BuiltIn> build_table(const product::Product& edition) {
    const auto texts = edition.built_ins;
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
    // The current edition's table, built by its first caller while other
    // callers wait; never destroyed, so a thread still reading at exit finds it
    // whole. A table each: a caller before the edition was set must not fix
    // the other edition's table for the rest of the process.
    if (&product::get() == &product::ORGAN) {
        static const std::vector<BuiltIn>* const organ = new std::vector<BuiltIn>(build_table(product::ORGAN));
        return *organ;
    }
    static const std::vector<BuiltIn>* const synth = new std::vector<BuiltIn>(build_table(product::SYNTH));
    return *synth;
}

}  // namespace tarnvik
