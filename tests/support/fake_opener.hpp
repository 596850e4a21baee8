#pragma once
// A stand-in for the desktop's opener, first on PATH while it lives: each call
// writes its arguments as one line into a record, and the checks read the
// record once the calls they expect have run (openers are not waited for).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tarnvik::testing {

class FakeOpener {
public:
    // `folder` is the check's scratch folder; the opener and its record go there.
    explicit FakeOpener(const std::filesystem::path& folder)
        : program_folder_(folder / "openers"), record_(folder / "opened") {
        std::filesystem::create_directories(program_folder_);
        write_script("printf '%s\\n' \"$*\" >> " + record_.string());
        ::setenv("PATH", (program_folder_.string() + ":" + old_path_).c_str(), 1);
    }
    ~FakeOpener() { ::setenv("PATH", old_path_.c_str(), 1); }
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    // Replaces what the opener does (a shell script's body).
    void write_script(const std::string& body) const {
        const std::filesystem::path program = program_folder_ / "xdg-open";
        std::ofstream(program) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }

    // The record once it holds `wanted` lines (up to 10 s), else a note saying so.
    std::string calls(std::size_t wanted = 1) const {
        for (int i = 0; i < 1000; ++i) {
            std::ifstream in(record_);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= wanted) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "(the opener was not called)";
    }
    bool called() const { return std::filesystem::exists(record_); }
    const std::filesystem::path& record() const { return record_; }

private:
    std::filesystem::path program_folder_;
    std::filesystem::path record_;
    std::string old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
};

}  // namespace tarnvik::testing
