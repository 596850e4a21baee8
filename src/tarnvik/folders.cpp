#include "tarnvik/folders.hpp"

#include <cstdlib>
#include <system_error>

#include "tarnvik/platform/desktop.hpp"
#include "tarnvik/platform/program_file.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik {
namespace fs = std::filesystem;
namespace {

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// Compared component by component: a trailing or doubled separator makes no difference.
bool same_folder(const fs::path& a, const fs::path& b) {
    auto tidy = [](const fs::path& p) {
        fs::path out;
        for (const fs::path& part : p.lexically_normal())
            if (!part.empty()) out /= part;
        return out;
    };
    return tidy(a) == tidy(b);
}

bool make_presets_folder(const fs::path& home) {
    std::error_code error;
    fs::create_directories(home / "presets", error);
    return !error && is_folder(home / "presets");
}

}  // namespace

bool qualifies_as_home(const fs::path& folder) {
    return is_folder(folder / "presets") || is_folder(folder / "tests" / "listen");
}

std::optional<fs::path> documents_folder() {
    auto documents = desktop::known_folder(desktop::Known::Documents);
    if (!documents) return std::nullopt;
    return *documents / product::get().name;
}

fs::path fallback_folder() {
    fs::path base;
    if (auto local = desktop::known_folder(desktop::Known::LocalAppData)) {
        base = *local;
    } else {
        std::error_code error;
        base = fs::temp_directory_path(error);
        if (error) base = "/tmp";
    }
    return base / MAKER_FOLDER / product::get().name;
}

fs::path user_folder() {
    if (auto documents = documents_folder()) return *documents;
    return fallback_folder();
}

std::optional<std::string> fallback_note(const fs::path& data_home) {
    if (documents_folder()) return std::nullopt;
    if (!same_folder(data_home, fallback_folder())) return std::nullopt;
    return "The system didn't name your Documents folder, so your presets and recordings are kept in " +
           data_home.string() + ".";
}

std::optional<fs::path> home() {
    std::error_code error;
    fs::path here = fs::current_path(error);
    auto program = platform::program_file();
    if (error || !program) return std::nullopt;
    return home_from(here, *program);
}

std::optional<fs::path> home_from(const fs::path& here, const fs::path& program) {
    std::error_code error;
    if (qualifies_as_home(here)) return std::nullopt;

    fs::path folder = program.parent_path();
    for (int level = 0; level < 5; ++level) {
        if (qualifies_as_home(folder)) return folder;
        if (folder == folder.root_path() || folder.parent_path() == folder) break;
        folder = folder.parent_path();
    }

    fs::path chosen;
    if (const char* named = std::getenv("TARNVIK_HOME")) {
        // Made absolute now, so a later change of folder does not move the home.
        // Set but empty names the current folder.
        chosen = *named == '\0' ? fs::current_path(error) : fs::absolute(fs::path(named), error);
        if (error) return std::nullopt;
    } else if (auto documents = documents_folder()) {
        chosen = *documents;
    } else {
        chosen = fallback_folder();
    }
    if (!make_presets_folder(chosen)) return std::nullopt;
    return chosen;
}

}  // namespace tarnvik
