#pragma once
// The user's folders of a check, in a scratch folder.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "support/scratch_folder.hpp"

namespace tarnvik_vst::testing {

// Points HOME, the XDG folders and TARNVIK_HOME into a scratch folder until it goes.
class ScratchHome {
public:
    ScratchHome() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TARNVIK_HOME"}) {
            const char* was = std::getenv(name);
            saved_[name] = was != nullptr ? std::optional<std::string>(was) : std::nullopt;
        }
        const std::string home = folder.path().string();
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        setenv("TARNVIK_HOME", home.c_str(), 1);
    }
    ~ScratchHome() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    tarnvik::testing::ScratchFolder folder{"plugin-home"};

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tarnvik_vst::testing
