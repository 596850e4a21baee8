// Writes examples/demo.mid: the Old Hundredth psalm tune in four parts for the
// organ: soprano, alto and tenor on channel 1, the bass on channel 2 (the
// pedals where a sound plays its divisions by channel). Quarter note = 80.
//
// With --long it writes instead the benchmarks' three-minute organ piece:
// four voices over a repeating progression, the bass and the chords held
// through each bar while a melody moves in quarter notes.
//
//   build/examples/demo_song examples/demo.mid
//   build/examples/demo_song --long long.mid
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

#include "songs.hpp"

int main(int argc, char** argv) {
    const bool longer = argc == 3 && std::string_view(argv[1]) == "--long";
    if (argc != 2 && !longer) {
        std::fprintf(stderr, "usage: demo_song [--long] OUTPUT.mid\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    const std::vector<tarnvik_core::midi::Event> events = longer ? demo::long_piece() : demo::hymn();
    const std::vector<std::uint8_t> bytes = tarnvik_core::midi::to_smf(events);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    return 0;
}
