#pragma once
// A scratch home for benchmarks that start the live state: the organ edition,
// HOME and the XDG folders inside a fresh temporary folder, and neither a
// statistics log nor a tap file from the caller's environment. The folder goes
// with it.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tarnvik/live/args.hpp"
#include "tarnvik/product.hpp"

struct ScratchHome {
    explicit ScratchHome(const std::string& name) {
        tarnvik::product::set(tarnvik::product::ORGAN);
        std::string pattern = "/tmp/" + name + "-XXXXXX";
        folder = ::mkdtemp(pattern.data());
        ::setenv("HOME", folder.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::unsetenv("TARNVIK_STATS_LOG");
        ::unsetenv("TARNVIK_TAP_WAV");
    }
    ~ScratchHome() { std::filesystem::remove_all(folder); }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    // A silent start without OSC, with its settings file in the folder.
    tarnvik::live::LiveArgs args() const {
        tarnvik::live::LiveArgs options;
        options.silent = true;
        options.osc_in = 0;
        options.settings = folder / "settings.json";
        return options;
    }

    std::filesystem::path folder;
};
