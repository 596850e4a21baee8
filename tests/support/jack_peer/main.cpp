// A small JACK client for the tests, run as its own process beside the test
// program on a JACK server: the first argument picks what it does.
//   tarnvik_jack_peer audio CLIENT SECONDS OUT.wav   records two input ports (audio.cpp)
//   tarnvik_jack_peer midi CLIENT                    MIDI ports that send and record (midi.cpp)
#include <cstdio>
#include <cstring>

int audio_main(int argc, char** argv);
int run_midi_peer(const char* client_name);

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "audio") == 0) return audio_main(argc - 1, argv + 1);
    if (argc == 3 && std::strcmp(argv[1], "midi") == 0) return run_midi_peer(argv[2]);
    std::fprintf(stderr, "usage: tarnvik_jack_peer audio CLIENT SECONDS OUT.wav\n"
                         "       tarnvik_jack_peer midi CLIENT\n");
    return 2;
}
