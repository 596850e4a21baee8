// A plain render streams its blocks into the file; the files must equal the
// ones the whole-buffer road writes (render, package, encode in memory),
// whatever the thread count and whether the target is a file or a pipe. A
// render stopped by a signal leaves the old output whole and no part file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tarnvik/audio_out/encoded_file.hpp"
#include "tarnvik/audio_out/flac_file.hpp"
#include "tarnvik/audio_out/flac_stream.hpp"
#include "tarnvik/audio_out/wav.hpp"
#include "tarnvik/cli/runners.hpp"
#include "tool_run.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/render.hpp"
#include "tarnvik_core/stream/block_queue.hpp"
#include "tarnvik_core/stream/offline.hpp"
#include "support/realtime_guard.hpp"
#include "tarnvik_core/stream/fake_engine.hpp"

// Declared so that the spawned tool inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;
using tarnvik::testing::slurp;
using tarnvik::testing::tool;


// The file name's extension picks the encoder, and `format` is the sample format.
struct Output {
    const char* name;
    tarnvik::audio_out::Format format;
};
// Five outputs: FLAC from float and from 16-bit, and WAV as float, 24-bit and 16-bit.
const Output OUTPUTS[] = {
    {"x.flac", tarnvik::audio_out::Format::F32}, {"x16.flac", tarnvik::audio_out::Format::S16}, {"x.wav", tarnvik::audio_out::Format::F32},
    {"x24.wav", tarnvik::audio_out::Format::S24}, {"x16.wav", tarnvik::audio_out::Format::S16},
};

class RenderStream : public ::testing::Test {
protected:
    fs::path folder = fs::path(::testing::TempDir()) /
                      ("render-stream-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Shared by every render in a test, and never read back.
    std::ostringstream out, err;

    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }

    // Writes the events as a standard MIDI file in the folder and returns its path.
    fs::path midi(const std::string& name, const std::vector<Event>& events) {
        const auto bytes = tarnvik_core::midi::to_smf(events);
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return folder / name;
    }
    // Builds render arguments with draft quality and the given longest tail. Every other field
    // keeps its default, including the rate and the thread count.
    tarnvik::RenderArgs args(const fs::path& input, const fs::path& output, tarnvik::audio_out::Format format, double tail_s) {
        tarnvik::RenderArgs a;
        a.input = input;
        a.output = output;
        a.format = format;
        a.sound.quality = tarnvik::Quality::Draft;
        a.max_tail = tail_s;
        return a;
    }

    // The whole-buffer road: the render collected, packaged, and encoded in one piece.
    std::string whole(const tarnvik::RenderArgs& a, const std::string& name) {
        const auto bytes = slurp(a.input);
        auto performance = tarnvik_core::midi::parse(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::nullopt);
        EXPECT_TRUE(performance.has_value());
        auto params = a.sound.params();
        auto engine = a.sound.engine(*params, static_cast<double>(a.rate));
        const auto& events = performance->events;
        const double last_s = events.empty() ? 0.0 : events.back().at;
        auto signal = tarnvik_core::stream::package(
            tarnvik_core::stream::render_offline_timed(**engine, events, a.rate, a.max_tail, nullptr), last_s,
            performance->note_count(), a.rate);
        const fs::path path = folder / ("whole-" + name);
        if (name.ends_with(".flac")) {
            // The bit depth is 16 for S16, and 24 for both F32 and S24.
            EXPECT_TRUE(tarnvik::audio_out::write_flac(path, signal, a.format == tarnvik::audio_out::Format::S16 ? 16 : 24));
            return slurp(path);
        }
        const std::span<const float> channels[] = {signal.left, signal.right};
        auto wav = tarnvik::audio_out::wav_file(channels, signal.rate, a.format);
        EXPECT_TRUE(wav.has_value());
        return std::string(wav->begin(), wav->end());
    }
};

TEST_F(RenderStream, WritesTheWholeBufferFilesByteForByteWithAnyThreadCount) {
    struct Song {
        const char* name;
        std::vector<Event> events;
        double tail_s;
    };
    const std::vector<Song> songs = {
        {"notes that die away: a silent tail to trim",
         {{EventKind::NoteOn{60, 100}, 0.0, 0}, {EventKind::NoteOn{67, 90}, 0.1, 0}, {EventKind::NoteOff{60}, 0.3, 0},
          {EventKind::NoteOff{67}, 0.35, 0}},
         3.0},
        {"ends while a note still sounds", {{EventKind::NoteOn{48, 120}, 0.0, 0}, {EventKind::NoteOn{64, 120}, 0.2, 0}}, 0.3},
        {"an empty performance", {}, 1.0},
    };
    // Every song is tried with every output and with 1 and 4 threads. Each streamed file must
    // equal the whole-buffer file byte for byte.
    for (const Song& song : songs) {
        const fs::path input = midi("song.mid", song.events);
        for (const Output& o : OUTPUTS) {
            const std::string want = whole(args(input, folder / o.name, o.format, song.tail_s), o.name);
            // A reference longer than 40 bytes shows the whole-buffer road produced a real file.
            ASSERT_GT(want.size(), 40u) << song.name << " " << o.name;
            for (std::size_t threads : {1u, 4u}) {
                auto a = args(input, folder / o.name, o.format, song.tail_s);
                a.threads = threads;
                auto done = tarnvik::render_with(a, {out, err});
                ASSERT_TRUE(done) << done.error().message;
                // Using == inside EXPECT_TRUE means a mismatch does not print both binary files.
                EXPECT_TRUE(slurp(folder / o.name) == want) << song.name << ", " << o.name << ", threads " << threads;
            }
        }
    }
    // Once every render is done, no .part file may be left in the folder.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
}

TEST_F(RenderStream, APipedFileEqualsTheSavedOne) {
    const fs::path input = midi("song.mid", {{EventKind::NoteOn{60, 100}, 0.0, 0}, {EventKind::NoteOff{60}, 0.4, 0}});
    // First a saved render, then the same render into a FIFO, whose bytes must match the saved
    // file.
    for (const char* name : {"x.flac", "x.wav"}) {
        auto saved = args(input, folder / name, tarnvik::audio_out::Format::S24, 2.0);
        ASSERT_TRUE(tarnvik::render_with(saved, {out, err}));
        const fs::path pipe = folder / (std::string("pipe-") + name);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        std::string piped;
        // Opening a FIFO for writing blocks until a reader opens it, so the reader must already be
        // running in its own thread. slurp reads until the render closes the pipe.
        std::thread reader([&] { piped = slurp(pipe); });
        auto done = tarnvik::render_with(args(input, pipe, tarnvik::audio_out::Format::S24, 2.0), {out, err});
        reader.join();
        ASSERT_TRUE(done) << done.error().message;
        // The path is still a FIFO, which shows the render wrote into the pipe instead of
        // replacing it with a new file.
        EXPECT_TRUE(fs::is_fifo(pipe));
        EXPECT_GT(piped.size(), 100u) << name;
        EXPECT_TRUE(piped == slurp(folder / name)) << name;
    }
}

TEST_F(RenderStream, ASignalStopsTheRenderAndKeepsTheOldOutput) {
    if (!fs::exists(tool())) GTEST_SKIP() << "the tool is not built";
    // Ten minutes of chords: long enough to be stopped while it renders.
    std::vector<Event> events;
    // 300 bars of 2 s make 600 s. Each bar holds four notes shifted up by bar % 5 semitones and
    // released after 1.9 s.
    for (int bar = 0; bar < 300; ++bar) {
        for (std::uint8_t key : {48, 55, 64, 67}) {
            events.push_back({EventKind::NoteOn{static_cast<std::uint8_t>(key + bar % 5), 100}, 2.0 * bar, 0});
            events.push_back({EventKind::NoteOff{static_cast<std::uint8_t>(key + bar % 5)}, 2.0 * bar + 1.9, 0});
        }
    }
    const fs::path input = midi("long.mid", events);
    struct Case {
        int signal;
        int status;
        const char* name;
    };
    // The exit status is 128 plus the signal's number: SIGINT (2) gives 130 and SIGTERM (15) gives
    // 143.
    for (const Case c : {Case{SIGINT, 130, "x.flac"}, Case{SIGTERM, 143, "x.wav"}}) {
        const fs::path output = folder / c.name;
        // The earlier output that the stopped render must leave unchanged.
        std::ofstream(output) << "the old file";
        const std::string err_path = (folder / "err").string();
        const std::string kept = "QUORZEL_KEPT_DIR=" + (folder / "kept").string();
        std::vector<std::string> words = {tool().string(), "render", input.string(), "-o", output.string(), "-q", "draft"};
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);

        // Wait until the render writes its part file, then stop it.
        bool writing = false;
        // Polls for a .part file every 10 ms, up to 3000 times (30 s). Its appearance shows the
        // render has begun writing.
        for (int i = 0; i < 3000 && !writing; ++i) {
            for (const auto& entry : fs::directory_iterator(folder))
                writing = writing || entry.path().string().ends_with(".part");
            if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, c.signal);
        int raw = 0;
        ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
        EXPECT_TRUE(writing) << c.name;
        ASSERT_TRUE(WIFEXITED(raw)) << c.name;
        EXPECT_EQ(WEXITSTATUS(raw), c.status) << c.name;
        // Stop message only: stderr is a file, so no progress line is shown.
        EXPECT_EQ(slurp(err_path), "error: the render was stopped\n") << c.name;
        // The old content survives whole, and the loop below shows the part file is gone.
        EXPECT_EQ(slurp(output), "the old file") << c.name;
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
    }
}

// On a terminal the render shows one progress line, redrawn in place and
// cleared at the end; the stopped render above shows that a file sees none.
TEST_F(RenderStream, ATerminalSeesOneProgressLineClearedAtTheEnd) {
    if (!fs::exists(tool())) GTEST_SKIP() << "the tool is not built";
    std::vector<Event> events;
    // The last note-off falls at 2 × 24 + 1.9 = 49.9 s, and --max-tail 1 brings the expected
    // length to 50.9 s.
    for (int bar = 0; bar < 25; ++bar) {  // 50 s of chords, about a second of rendering
        for (std::uint8_t key : {48, 55, 64, 67}) {
            events.push_back({EventKind::NoteOn{key, 100}, 2.0 * bar, 0});
            events.push_back({EventKind::NoteOff{key}, 2.0 * bar + 1.9, 0});
        }
    }
    const fs::path input = midi("song.mid", events);
    // A pseudo-terminal makes the tool's stderr a terminal. Without one the test is skipped.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) GTEST_SKIP() << "no pseudo-terminal";
    const std::string side = ::ptsname(terminal);
    std::vector<std::string> words = {tool().string(), "render", input.string(), "-o", (folder / "x.flac").string(),
                                      "-q", "draft", "--threads", "1", "--max-tail", "1"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens the terminal side by name as its stderr. O_NOCTTY keeps it from becoming the
    // child's controlling terminal.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, side.c_str(), O_RDWR | O_NOCTTY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::string shown;
    char buffer[4096];
    for (;;) {
        // Reads until the read returns 0 or fails, which happens once the tool closes the terminal
        // side.
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;  // the tool closed its side
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    ::close(terminal);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    ASSERT_NE(shown.find(" s of 50.9 s ("), std::string::npos) << shown;  // the last note-off and the tail
    EXPECT_NE(shown.find(" %), "), std::string::npos) << shown;
    EXPECT_NE(shown.find("x real time"), std::string::npos) << shown;
    // There is no newline: the line is redrawn in place with '\r', and the output ends by clearing
    // it with "\r\x1b[K".
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;  // one line, redrawn in place
    EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << shown;
}

}  // namespace

namespace {

// After its first blocks a streamed render into a file takes no memory, at any
// length: engine loop, trim, encoder thread's queue, FLAC and WAV encoders.
TEST(RenderStreamMemory, AllocatesNothingPerBlockAtAnyLength) {
    // A sink that passes each block on to the encoder. It records the allocation count at the
    // second block and again at every block, so the gap between the two is what blocks after the
    // second allocated.
    class Count final : public tarnvik_core::stream::BlockSink {
    public:
        explicit Count(tarnvik::audio_out::AudioEncoder& encoder) : encoder_(encoder) {}
        std::size_t blocks = 0;
        tarnvik_core::testing::AllocationCount at_second{}, at_end{};
        bool take(std::span<const float> left, std::span<const float> right) override {
            const bool going = encoder_.take(left, right);
            if (++blocks == 2) at_second = tarnvik_core::testing::allocations_here();
            at_end = tarnvik_core::testing::allocations_here();
            return going;
        }

    private:
        tarnvik::audio_out::AudioEncoder& encoder_;
    };
    const fs::path folder = fs::path(::testing::TempDir()) / ("render-memory-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    for (const char* name : {"x.flac", "x.wav"}) {
        // Blocks go either through a BlockQueue to the encoder thread or inline. Lengths of 3 s
        // and 12 s show any allocation that grows with length.
        for (bool queued : {false, true}) {
            for (double seconds : {3.0, 12.0}) {
                auto [engine, state] = tarnvik_core::stream::testing::fake();
                state->record = false;
                // The part file is moved into EncodedFile, which writes it from then on.
                auto part = tarnvik::platform::PartFile::open(folder / name);
                ASSERT_TRUE(part.has_value());
                tarnvik::audio_out::EncodedFile file(std::move(*part));
                auto encoder = std::string_view(name).ends_with(".flac")
                                   ? tarnvik::audio_out::flac_encoder(file, 48000, 24)
                                   : tarnvik::audio_out::wav_encoder(file, 48000, tarnvik::audio_out::Format::S24);
                ASSERT_TRUE(encoder.has_value());
                Count count(**encoder);
                tarnvik_core::stream::SilentEndTrim trim(seconds, 48000, count);
                std::size_t calls = 0;
                tarnvik_core::testing::AllocationCount render_second{}, render_end{};
                // Records the allocation count at the second progress call and at every later
                // call.
                const tarnvik_core::stream::Progress progress = [&](double) {
                    if (++calls == 2) render_second = tarnvik_core::testing::allocations_here();
                    render_end = tarnvik_core::testing::allocations_here();
                    return true;
                };
                // One note-on at `seconds`, so the render reaches at least that time.
                const std::vector<Event> events = {{EventKind::NoteOn{60, 100}, seconds, 0}};
                if (queued) {
                    tarnvik_core::stream::BlockQueue queue(trim);
                    tarnvik_core::stream::render_offline_blocks(*engine, events, 48000.0, 0.0, nullptr, progress, queue);
                    // finish passes every queued block on to the trim and must succeed.
                    ASSERT_TRUE(queue.finish());
                } else {
                    tarnvik_core::stream::render_offline_blocks(*engine, events, 48000.0, 0.0, nullptr, progress, trim);
                }
                // The encoder finishes first so that its last bytes reach the file before the file
                // itself is finished.
                ASSERT_TRUE((*encoder)->finish().has_value());
                ASSERT_TRUE(file.finish().has_value());
                // More than 100 blocks, so the span from the second block to the end covers many
                // blocks.
                ASSERT_GT(count.blocks, 100u);
                const std::string what = std::string(name) + (queued ? ", queued, " : ", inline, ") +
                                         std::to_string(seconds) + " s";
                // Both gaps must be zero: the render loop's, and the trim and encoder's.
                EXPECT_EQ(render_end.allocations - render_second.allocations, 0u) << what;
                EXPECT_EQ(count.at_end.allocations - count.at_second.allocations, 0u) << what;
            }
        }
    }
    fs::remove_all(folder);
}

}  // namespace
