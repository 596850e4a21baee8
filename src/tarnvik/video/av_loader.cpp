#include "tarnvik/video/av_loader.hpp"

#include <dlfcn.h>
#include <link.h>

#include <optional>
#include <string_view>
#include <system_error>

#include "tarnvik/platform/program_file.hpp"

namespace tarnvik::video::av {

namespace av_loader {

constexpr const char* MODULE_IN_LIB = "lib/bellowyn/video_encoders.so";

std::unexpected<std::string> not_loaded(const std::filesystem::path& path, std::string_view reason) {
    return std::unexpected("the video encoders' module " + path.string() + " could not be loaded: " + std::string(reason));
}

// The system loader's last failure, less the "{path}: " it starts with (the
// sentence names the path once).
std::string loader_reason(const std::filesystem::path& path) {
    const char* said = ::dlerror();
    std::string_view reason = said ? said : "the system loader gives no reason";
    const std::string prefix = path.string() + ": ";
    if (reason.starts_with(prefix)) reason.remove_prefix(prefix.size());
    return std::string(reason);
}

// The file holding this code. dladdr names the main program as it was started
// (argv[0], perhaps a bare name found on PATH), so the program is read from
// the system instead; a library is named as it was loaded.
std::optional<std::filesystem::path> file_holding_this_code() {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<const void*>(&file_holding_this_code), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) == 0 ||
        map == nullptr)
        return std::nullopt;
    if (map->l_name == nullptr || map->l_name[0] == '\0') return platform::program_file();
    std::error_code error;
    std::filesystem::path file = std::filesystem::canonical(map->l_name, error);
    if (error) return std::nullopt;
    return file;
}

}  // namespace av_loader

std::expected<std::filesystem::path, std::string> encoders_module_path() {
    const std::optional<std::filesystem::path> holder = av_loader::file_holding_this_code();
    if (!holder) return av_loader::not_loaded(av_loader::MODULE_IN_LIB, "the system does not say where this program is");
    return (holder->parent_path() / ".." / av_loader::MODULE_IN_LIB).lexically_normal();
}

std::expected<const Table*, std::string> check_encoders_table(const Table* table, const std::filesystem::path& path) {
    if (table == nullptr) return av_loader::not_loaded(path, "its entry gives no table");
    if (table->version != TABLE_VERSION)
        return av_loader::not_loaded(path, "its table is version " + std::to_string(table->version) +
                                               ", and this program calls version " + std::to_string(TABLE_VERSION));
    if (table->size != sizeof(Table))
        return av_loader::not_loaded(path, "its table is " + std::to_string(table->size) +
                                               " bytes long, and this program's is " + std::to_string(sizeof(Table)));
    return table;
}

std::expected<const Table*, std::string> load_encoders_table(const std::filesystem::path& path) {
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return av_loader::not_loaded(path, av_loader::loader_reason(path));
    ::dlerror();
    void* entry = ::dlsym(module, TABLE_ENTRY);
    if (entry == nullptr) return av_loader::not_loaded(path, av_loader::loader_reason(path));
    return check_encoders_table(reinterpret_cast<TableEntry>(entry)(), path);
}

std::expected<const Table*, std::string> encoders_table() {
    // Made once, by whichever thread asks first, and kept for the process.
    static const auto* const loaded = new std::expected<const Table*, std::string>([] {
        auto path = encoders_module_path();
        if (!path) return std::expected<const Table*, std::string>(std::unexpected(std::move(path.error())));
        return load_encoders_table(*path);
    }());
    return *loaded;
}

}  // namespace tarnvik::video::av
