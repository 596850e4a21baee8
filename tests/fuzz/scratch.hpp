#pragma once
// The fuzz targets' scratch folder: one per process, made by mkdtemp under
// TMPDIR (else /tmp), so that no other account can have made it first or put
// links in it, and removed with all it holds when the process exits. A run
// that ends in a finding (an abort, a sanitizer's report) leaves it for the
// reader of the finding.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {

namespace scratch_detail {
// Made once and never destroyed: the removal at exit still reads it.
inline const std::filesystem::path* folder = nullptr;

inline void remove_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
}
}  // namespace scratch_detail

// The folder, "<TMPDIR>/<word>-XXXXXX", made at the first call.
inline const std::filesystem::path& scratch_folder(const char* word) {
    if (scratch_detail::folder == nullptr) {
        std::error_code error;
        std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
        if (error) temporary = "/tmp";
        std::string pattern = (temporary / (std::string(word) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("fuzz: the scratch folder could not be made");
            std::abort();
        }
        scratch_detail::folder = new std::filesystem::path(pattern);
        std::atexit(scratch_detail::remove_folder);
    }
    return *scratch_detail::folder;
}

}  // namespace fuzz
