// vst3-host: a plug-in host for the command line and the checks.
//   vst3-host info BUNDLE                       the classes and buses of the module
//   vst3-host render BUNDLE SONG.mid --rate R --block N -o OUT.wav
//                                               plays the song in blocks of N frames, controllers
//                                               through the plug-in's MIDI mapping, into a float WAV
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tarnvik_core/midi.hpp"
#include "vst3host/host.hpp"

namespace {

using namespace tarnvik_vst::vst3;
using tarnvik_core::midi::EventKind;

// Prints the sentence with the tool's prefix and returns 1, so each caller can end with `return
// vst3_host_fail(...)` and hand that back as the exit status.
int vst3_host_fail(const std::string& line) {
    std::fprintf(stderr, "vst3-host: %s\n", line.c_str());
    return 1;
}

// Any media other than kAudio is named "event", and any direction other than kInput is named
// "out".
const char* media_name(std::int32_t media) { return media == kAudio ? "audio" : "event"; }
const char* direction_name(std::int32_t dir) { return dir == kInput ? "in" : "out"; }

// Lists the factory's vendor and each class. Only classes whose category is exactly "Audio Module
// Class" are made. Each one is initialized with a host application, asked for its buses, then
// terminated and released before the next class. A class whose info cannot be read is skipped
// without a line.
int info(const std::string& bundle) {
    auto module = vst3host::Module::load(bundle);
    if (!module) return vst3_host_fail(module.error());
    IPluginFactory* factory = (*module)->factory();
    PFactoryInfo about{};
    factory->getFactoryInfo(&about);
    std::printf("factory: %s\n", about.vendor);
    const std::int32_t classes = factory->countClasses();
    for (std::int32_t i = 0; i < classes; ++i) {
        PClassInfo c{};
        if (factory->getClassInfo(i, &c) != kResultOk) continue;
        std::printf("class %d: %s (%s)\n", i, c.name, c.category);
        if (std::string(c.category) != "Audio Module Class") continue;
        void* obj = nullptr;
        if (factory->createInstance(c.cid, IComponent_iid.data(), &obj) != kResultOk) {
            std::printf("  not made\n");
            continue;
        }
        auto* component = static_cast<IComponent*>(obj);
        // The application lives only for this class. The component is terminated at the end of the
        // loop body, before the application goes out of scope.
        vst3host::HostApplication application;
        component->initialize(&application);
        for (std::int32_t media : {kAudio, kEvent}) {
            for (std::int32_t dir : {kInput, kOutput}) {
                const std::int32_t count = component->getBusCount(media, dir);
                for (std::int32_t b = 0; b < count; ++b) {
                    BusInfo bus{};
                    if (component->getBusInfo(media, dir, b, &bus) != kResultOk) continue;
                    // Each bus name is read as a 128-unit 16-bit field and printed as UTF-8.
                    std::printf("  %s %s %d: %s, %d channels\n", media_name(media), direction_name(dir), b,
                                vst3host::text_of(bus.name, 128).c_str(), bus.channelCount);
                }
            }
        }
        component->terminate();
        component->release();
    }
    return 0;
}

// These defaults apply when no --rate or --block is given. main sets the output name itself.
struct RenderOptions {
    std::string bundle, song, out;
    double rate = 48000.0;
    int block = 512;
};

// Plays the song: each event in the block it falls in, at its offset there.
int render(const RenderOptions& options) {
    // The whole song is read at once. A file that cannot be opened gives no bytes, and parse
    // decides the error.
    std::ifstream in(options.song, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto song = tarnvik_core::midi::parse(bytes);
    if (!song) return vst3_host_fail(song.error());
    auto module = vst3host::Module::load(options.bundle);
    if (!module) return vst3_host_fail(module.error());
    auto instance = vst3host::instantiate((*module)->factory());
    if (!instance) return vst3_host_fail(instance.error());
    vst3host::HostApplication application(u"vst3-host");
    IComponent* component = (*instance)->component;
    component->initialize(&application);
    // Offline mode with 32-bit samples, using the command line's block size and rate.
    ProcessSetup setup{kOffline, kSample32, options.block, options.rate};
    if ((*instance)->processor->setupProcessing(&setup) != kResultOk) return vst3_host_fail("setupProcessing failed");
    SpeakerArrangement stereo = kStereo;
    (*instance)->processor->setBusArrangements(nullptr, 0, &stereo, 1);
    component->setActive(1);
    (*instance)->processor->setProcessing(1);
    // Latency is read after activation and added to the length below, so the output keeps the tail
    // the plug-in delays.
    const std::uint32_t latency = (*instance)->processor->getLatencySamples();

    const auto& events = song->events;
    const double last_s = events.empty() ? 0.0 : events.back().at;
    // The length is the last event's time plus 2 seconds, in frames, rounded up, plus latency. For
    // example, a last event at 10 s at 44100 gives 529200 frames. The loop writes whole blocks, so
    // with 512 it makes 1034 blocks, or 529408 frames.
    const auto total = static_cast<std::size_t>(std::ceil((last_s + 2.0) * options.rate)) + latency;
    const auto block = static_cast<std::size_t>(options.block);
    vst3host::Block piece(block);
    std::vector<float> out;
    out.reserve(total * 2);
    std::size_t next = 0;
    // A controller through the plug-in's mapping, as a point of value/127 (a bend: its 14 bits / 16383).
    const auto controller = [&](std::int16_t number, std::uint8_t channel, double value, std::int32_t offset) {
        ParamID id = 0;
        if ((*instance)->mapping == nullptr ||
            (*instance)->mapping->getMidiControllerAssignment(0, channel, number, &id) != kResultOk)
            return;
        piece.changes.point(id, offset, value);
    };
    // One Block is reused for every block, so the previous block's events and parameter points are
    // cleared first.
    for (std::size_t start = 0; start < total; start += block) {
        piece.events.events.clear();
        piece.changes.clear();
        double tempo = 0.0;
        // `next` carries over between blocks, so each event is taken once, in the block whose end
        // its time comes before. Its offset is its rounded frame minus the block start, never
        // below 0. For example, 0.0107 s at 48000 is frame 513.6, which falls in the block at 512
        // with offset 2.
        for (; next < events.size() && events[next].at * options.rate < static_cast<double>(start + block); ++next) {
            const auto& e = events[next];
            const auto offset = static_cast<std::int32_t>(
                std::max(0.0, std::round(e.at * options.rate) - static_cast<double>(start)));
            const auto channel = static_cast<std::int16_t>(e.channel);
            if (const auto* on = e.kind.get_if<EventKind::NoteOn>()) {
                piece.events.note_on(offset, on->key, static_cast<float>(on->velocity) / 127.0f, channel);
            } else if (const auto* off = e.kind.get_if<EventKind::NoteOff>()) {
                piece.events.note_off(offset, off->key, channel);
            } else if (const auto* sustain = e.kind.get_if<EventKind::Sustain>()) {
                controller(64, e.channel, sustain->value / 127.0, offset);
            } else if (const auto* sostenuto = e.kind.get_if<EventKind::Sostenuto>()) {
                controller(66, e.channel, sostenuto->value / 127.0, offset);
            } else if (const auto* soft = e.kind.get_if<EventKind::Soft>()) {
                controller(67, e.channel, soft->value / 127.0, offset);
            } else if (const auto* bend = e.kind.get_if<EventKind::Bend>()) {
                // The bend is moved up by 8192 and scaled by 16383, so a bend of 0 becomes
                // 8192/16383, about 0.5.
                controller(kPitchBend, e.channel, (bend->value + 8192) / 16383.0, offset);
            } else if (const auto* control = e.kind.get_if<EventKind::Control>()) {
                controller(control->controller, e.channel, control->value / 127.0, offset);
            } else if (const auto* t = e.kind.get_if<EventKind::Tempo>()) {
                // When a block holds several tempo events, the last one wins. With none, it stays
                // 0, and the host tempo is left out.
                tempo = t->bpm;
            }
        }
        // ready is called every block because the tempo can change.
        ProcessData& data = piece.ready(tempo);
        data.processMode = kOffline;
        (*instance)->processor->process(&data);
        // Every block is copied whole as interleaved left/right pairs, which is the layout
        // sf_writef_float takes.
        for (std::size_t i = 0; i < block; ++i) {
            out.push_back(piece.left[i]);
            out.push_back(piece.right[i]);
        }
    }
    (*instance)->processor->setProcessing(0);
    component->setActive(0);
    component->terminate();
    instance->reset();

    SF_INFO format{};
    // A WAV header holds a whole-number rate, so a fractional --rate is rounded here.
    format.samplerate = static_cast<int>(std::lround(options.rate));
    format.channels = 2;
    format.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(options.out.c_str(), SFM_WRITE, &format);
    // With a null file, sf_strerror reports why the last open failed.
    if (file == nullptr) return vst3_host_fail(options.out + ": " + sf_strerror(nullptr));
    // Frames are samples divided by the two channels.
    sf_writef_float(file, out.data(), static_cast<sf_count_t>(out.size() / 2));
    sf_close(file);
    std::printf("rendered %zu frames, latency %u\n", out.size() / 2, latency);
    return 0;
}

int usage() {
    return vst3_host_fail("usage: vst3-host info BUNDLE | vst3-host render BUNDLE SONG.mid --rate R --block N -o OUT.wav");
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.size() == 2 && words[0] == "info") return info(words[1]);
    if (words.size() < 3 || words[0] != "render") return usage();
    // Output goes to "out.wav" unless -o is given.
    RenderOptions options{words[1], words[2], "out.wav"};
    // Options are read in pairs. A last word without a value is ignored.
    for (std::size_t i = 3; i + 1 < words.size(); i += 2) {
        if (words[i] == "--rate") {
            // atof gives 0 for text that is not a number, and the rate check below then rejects
            // it.
            options.rate = std::atof(words[i + 1].c_str());
        } else if (words[i] == "--block") {
            options.block = std::atoi(words[i + 1].c_str());
        } else if (words[i] == "-o") {
            options.out = words[i + 1];
        } else {
            return usage();
        }
    }
    // Writing the test as !(rate >= 8000) also rejects a NaN rate. Blocks must be between 1 and
    // 2^20 frames.
    if (options.block < 1 || options.block > (1 << 20) || !(options.rate >= 8000.0)) return usage();
    return render(options);
}
