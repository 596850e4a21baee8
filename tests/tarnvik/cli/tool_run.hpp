#pragma once
// Running the built tool as a program from a test: where it is, and one run
// through the shell with its statuses and both streams captured.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarnvik::testing {

struct Ran {
    int status;
    std::string out, err;
};

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The tool beside this test program's build: build/programs/bellowyn-cli.
inline std::filesystem::path tool() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "programs" / "bellowyn-cli";
}

// Runs a shell command line, its streams kept in `folder`'s "out" and "err".
inline Ran run_line(const std::string& command, const std::filesystem::path& folder) {
    const std::string line = command + " >" + (folder / "out").string() + " 2>" + (folder / "err").string();
    const int raw = std::system(line.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(folder / "out"), slurp(folder / "err")};
}

}  // namespace tarnvik::testing
