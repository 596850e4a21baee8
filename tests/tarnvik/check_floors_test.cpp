// tools/check_floors, run on scratch trees of two files: an include that climbs
// a floor or reaches beside it is named with its line, one that goes down passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tarnvik/cli/tool_run.hpp"

namespace fs = std::filesystem;

namespace {

TEST(CheckFloors, NamesEachIncludeOfAFloorNotBelow) {
    struct Case {
        const char* what;
        const char* file;       // holds the include
        const char* text;
        const char* included;   // exists, empty
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"down a floor", "src/tarnvik/live/app.hpp", "#pragma once\n#include \"tarnvik/player/clock.hpp\"\n",
         "src/tarnvik/player/clock.hpp", 0, ""},
        {"up a floor", "src/tarnvik/player/clock.hpp",
         "#pragma once\n#include <cstdint>\n#include \"tarnvik/live/app.hpp\"\n", "src/tarnvik/live/app.hpp", 1, "src/tarnvik/player/clock.hpp:3: player includes live\n"},
        {"beside", "src/tarnvik/cli/main.cpp", "#include \"tarnvik/live/gui/run.hpp\"\n",
         "src/tarnvik/live/gui/run.hpp", 1, "src/tarnvik/cli/main.cpp:1: cli includes live/gui\n"},
        {"a root module without a floor", "src/tarnvik/newcomer.cpp", "#include \"tarnvik_core/params.hpp\"\n",
         "src/tarnvik_core/params.hpp", 1, "src/tarnvik/newcomer.cpp: newcomer has no floor in tools/check_floors\n"},
    };
    const fs::path scratch = fs::temp_directory_path() / ("check_floors_" + std::to_string(::getpid()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(scratch);
        for (const char* file : {c.included, c.file}) {
            fs::create_directories((scratch / file).parent_path());
            std::ofstream(scratch / file) << (file == c.file ? c.text : "");
        }
        const auto ran = tarnvik::testing::run_line(
            std::string("/usr/bin/python3 " TARNVIK_SOURCE_DIR "/tools/check_floors ") + scratch.string(), scratch);
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(ran.out, c.out);
    }
    fs::remove_all(scratch);
}

}  // namespace
