// tools/check_floors, run on scratch trees of two files: an include that climbs
// a floor or reaches beside it is named with its line, one that goes down passes;
// inside live/, a file (a side's, or a helper's below every side) that names or
// includes a side above it is named with its line; above live/, the window and
// the plug-in reach the live state only through its door.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tarnvik/cli/tool_run.hpp"

namespace fs = std::filesystem;

namespace {

// Each case writes one file and the file it includes into an empty scratch tree, runs the checker
// on that tree, and compares the exit status with the exact standard output, down to the trailing
// newline. A passing case must print nothing.
TEST(CheckFloors, NamesEachIncludeOfAFloorNotBelow) {
    struct Case {
        const char* what;
        const char* file;       // holds the include
        const char* text;
        const char* included;   // exists, empty
        int status;
        std::string out;
        // The included file is left empty unless a case needs it to declare a class, which is how
        // the checker learns which side a header belongs to.
        const char* included_text = "";
    };
    // Failures are reported as "path:line: message". The one case with no floor gives only the
    // path, since the fault lies in the file's place, not in a line.
    const Case cases[] = {
        {"down a floor", "src/tarnvik/live/app.hpp", "#pragma once\n#include \"tarnvik/player/clock.hpp\"\n",
         "src/tarnvik/player/clock.hpp", 0, ""},
        {"up a floor", "src/tarnvik/player/clock.hpp",
         "#pragma once\n#include <cstdint>\n#include \"tarnvik/live/app.hpp\"\n", "src/tarnvik/live/app.hpp", 1, "src/tarnvik/player/clock.hpp:3: player includes live\n"},
        {"beside", "src/tarnvik/cli/main.cpp", "#include \"tarnvik/live/gui/run.hpp\"\n",
         "src/tarnvik/live/gui/run.hpp", 1, "src/tarnvik/cli/main.cpp:1: cli includes live/gui\n"},
        {"a root module without a floor", "src/tarnvik/newcomer.cpp", "#include \"tarnvik_core/params.hpp\"\n",
         "src/tarnvik_core/params.hpp", 1, "src/tarnvik/newcomer.cpp: newcomer has no floor in tools/check_floors\n"},
        {"a side naming a side above it", "src/tarnvik/live/midi_side.hpp",
         "#pragma once\n#include \"tarnvik/live/published.hpp\"\nclass MidiSide {\n    const MidiOutSide& out_;\n};\n",
         "src/tarnvik/live/published.hpp", 1, "src/tarnvik/live/midi_side.hpp:4: MidiSide names MidiOutSide\n"},
        {"a side's source including the header of a side above it", "src/tarnvik/live/file_play.cpp",
         "#include \"tarnvik/live/midi_out.hpp\"\n\nvoid FileSide::stop_file() {}\n", "src/tarnvik/live/midi_out.hpp", 1,
         "src/tarnvik/live/file_play.cpp:1: FileSide names MidiOutSide\n", "#pragma once\nclass MidiOutSide {\n};\n"},
        {"a side naming a side below it, and one above only in a comment or a text", "src/tarnvik/live/osc_side.cpp",
         "#include \"tarnvik/live/midi_side.hpp\"\n// MidiOutSide routes here\nvoid OscSide::stop(const MidiSide& midi) {\n"
         "    say(\"OutputSide\");\n}\n",
         "src/tarnvik/live/midi_side.hpp", 0, "", "#pragma once\nclass MidiSide {\n};\n"},
        {"a helper naming a side above it", "src/tarnvik/live/takes.cpp",
         "#include \"tarnvik/live/takes.hpp\"\n\nvoid keep(const OutputSide& output);\n", "src/tarnvik/live/takes.hpp", 1,
         "src/tarnvik/live/takes.cpp:3: below every side names OutputSide\n"},
        {"a new file in live/ stands below every side", "src/tarnvik/live/newcomer.cpp",
         "#include \"tarnvik/live/app.hpp\"\n", "src/tarnvik/live/app.hpp", 1,
         "src/tarnvik/live/newcomer.cpp:1: below every side names App\n", "#pragma once\nclass App {\n};\n"},
        {"the window including a side's header", "src/tarnvik/live/gui/screen.cpp",
         "#include \"tarnvik/live/output_side.hpp\"\n", "src/tarnvik/live/output_side.hpp", 1,
         "src/tarnvik/live/gui/screen.cpp:1: live/gui includes OutputSide past the door\n",
         "#pragma once\nclass OutputSide {\n};\n"},
        {"the plug-in's editor through the door", "src/tarnvik_vst/view.cpp", "#include \"tarnvik/live/door.hpp\"\n",
         "src/tarnvik/live/door.hpp", 0, "", "#pragma once\nclass App;\nclass LiveDoor {\n    App* app_;\n};\n"},
        {"the host's live state holding App", "src/tarnvik/live/hosted.cpp", "#include \"tarnvik/live/app.hpp\"\n",
         "src/tarnvik/live/app.hpp", 0, "", "#pragma once\nclass App {\n};\n"},
    };
    // The process id in the name keeps two test runs at once from sharing a tree.
    const fs::path scratch = fs::temp_directory_path() / ("check_floors_" + std::to_string(::getpid()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before each case, so only this case's two files are in the tree the checker
        // walks.
        fs::remove_all(scratch);
        for (const char* file : {c.included, c.file}) {
            fs::create_directories((scratch / file).parent_path());
            // file == c.file compares pointers. That works because file is always one of the two
            // pointers taken from c, and the two paths differ in every case.
            std::ofstream(scratch / file) << (file == c.file ? c.text : c.included_text);
        }
        const auto ran = tarnvik::testing::run_line(
            std::string("/usr/bin/python3 " TARNVIK_SOURCE_DIR "/tools/check_floors ") + scratch.string(), scratch);
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(ran.out, c.out);
    }
    // The last case's tree is removed here, since only the next case would otherwise clear it.
    fs::remove_all(scratch);
}

}  // namespace
