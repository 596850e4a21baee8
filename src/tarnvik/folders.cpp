#include "tarnvik/folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// Why a folder that qualifies may not be the data home: it, or the folder in
// it that makes it qualify, belongs to another user or is writable by others
// (anyone could then put presets there, or make the folder the home). None
// when it may.
std::optional<std::string> passed_over(const fs::path& folder) {
    const fs::path marks = is_folder(folder / "presets") ? folder / "presets" : folder / "tests" / "listen";
    for (const fs::path& each : {folder, marks}) {
        struct stat info {};
        if (::stat(each.c_str(), &info) != 0) return each.string() + ": " + std::strerror(errno);
        if (info.st_uid != ::geteuid()) return each.string() + " belongs to another user";
        if ((info.st_mode & S_IWOTH) != 0) return each.string() + " is writable by others";
    }
    return std::nullopt;
}

// A folder that qualifies and may be the home; what was passed over is noted.
bool takes_home(const fs::path& folder, std::vector<std::string>& said) {
    if (!qualifies_as_home(folder)) return false;
    if (auto reason = passed_over(folder)) {
        said.push_back("Passed over " + folder.string() + " as the data home: " + *reason + ".");
        return false;
    }
    return true;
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

HomeChoice home_choice() {
    std::error_code error;
    fs::path here = fs::current_path(error);
    auto program = platform::program_file();
    if (error || !program) return {};
    return choose_home(here, *program);
}

std::optional<fs::path> home() { return home_choice().home; }

std::optional<fs::path> home_from(const fs::path& here, const fs::path& program) {
    return choose_home(here, program).home;
}

HomeChoice choose_home(const fs::path& here, const fs::path& program) {
    HomeChoice choice;
    auto chose = [&](std::optional<fs::path> home, const std::string& what) {
        choice.home = std::move(home);
        choice.said.push_back("The data home is " + what + ".");
        return std::move(choice);
    };
    std::error_code error;
    if (takes_home(here, choice.said)) return chose(std::nullopt, "the current folder, " + here.string());

    fs::path folder = program.parent_path();
    for (int level = 0; level < 5; ++level) {
        if (takes_home(folder, choice.said)) return chose(folder, folder.string() + ", near the program");
        if (folder == folder.root_path() || folder.parent_path() == folder) break;
        folder = folder.parent_path();
    }

    fs::path chosen;
    std::string why;
    if (const char* named = std::getenv("TARNVIK_HOME")) {
        // Made absolute now, so a later change of folder does not move the home.
        // Set but empty names the current folder.
        chosen = *named == '\0' ? fs::current_path(error) : fs::absolute(fs::path(named), error);
        if (error) return choice;
        why = ", as TARNVIK_HOME names it";
    } else if (auto documents = documents_folder()) {
        chosen = *documents;
    } else {
        chosen = fallback_folder();
    }
    if (!make_presets_folder(chosen)) {
        choice.said.push_back("No data home: " + (chosen / "presets").string() + " could not be made.");
        return choice;
    }
    return chose(chosen, chosen.string() + why);
}

}  // namespace tarnvik
