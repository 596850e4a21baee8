// The JACK test peer: a client on the test JACK server that other programs'
// ports are tested against. Usage: tarnvik_jack_peer MODE CLIENT_NAME
//   midi: MIDI ports that send byte sequences and record what reaches them
//         (midi.cpp says how it is driven).
#include <cstdio>
#include <string_view>

int run_midi_peer(const char* client_name);

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "midi") return run_midi_peer(argv[2]);
    std::fprintf(stderr, "usage: tarnvik_jack_peer midi CLIENT_NAME\n");
    return 2;
}
