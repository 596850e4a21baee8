// The follower's thread on a clock of its own: what it sends while the song
// plays, and the silence it leaves when it is stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "support/recording_port.hpp"
#include "tarnvik/midiout/sender.hpp"

namespace tarnvik::midiout {
namespace {

using namespace std::chrono_literals;

struct Heard {
    std::mutex lock;
    std::vector<Bytes> messages;
    std::vector<Bytes> all() {
        std::lock_guard guard(lock);
        return messages;
    }
};

struct Recording final : Sink {
    explicit Recording(std::shared_ptr<Heard> heard) : heard(std::move(heard)) {}
    bool send(const Bytes& m) override {
        std::lock_guard guard(heard->lock);
        heard->messages.push_back(m);
        return true;
    }
    std::shared_ptr<Heard> heard;
};

TEST(Sender, PlaysTheSongByItsSourceAndSilencesWhenStopped) {
    const Song song{{{0.0, {0x90, 60, 100}}, {0.05, {0xB0, 11, 40}}, {0.1, {0x90, 64, 100}}, {30.0, {0x80, 60, 0}}}};
    auto heard = std::make_shared<Heard>();
    const auto began = std::chrono::steady_clock::now();
    {
        auto sender = Sender::start(std::make_unique<Recording>(heard), song, [began] {
            const std::chrono::duration<double> since = std::chrono::steady_clock::now() - began;
            return SongAt{true, since.count() - 0.2};
        });
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (heard->all().size() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    }
    const std::vector<Bytes> want = {
        {0x90, 60, 100}, {0xB0, 11, 40}, {0x90, 64, 100},
        {0x80, 60, 0},   {0x80, 64, 0},  {0xB0, 11, 127},  // the silence when the sender goes
    };
    EXPECT_EQ(heard->all(), want);
}

}  // namespace
}  // namespace tarnvik::midiout

namespace tarnvik::midiout {
namespace {

TEST(ShapedSink, ShapesSoundingNoteOnsOnlyWhenTheCurveTakesAllNotes) {
    auto log = std::make_shared<testing::PortLog>();
    auto table = std::make_shared<touch::TouchTable>();
    Shaped sink(std::make_unique<testing::RecordingPort>(log), table);
    touch::Touch curve;
    curve.shape = touch::Shape::Fixed;
    curve.softest = 30;
    curve.loudest = 30;
    table->fill(curve);  // `all` clear: the keyboard's curve only
    sink.send({0x91, 60, 100});
    curve.all = true;
    table->fill(curve);
    sink.send({0x91, 60, 100});
    sink.send({0x91, 61, 0});  // a note-on without velocity is a release: left alone
    sink.send({0xB1, 7, 100});
    const std::vector<std::vector<std::uint8_t>> want = {
        {0x91, 60, 100}, {0x91, 60, table->at(100)}, {0x91, 61, 0}, {0xB1, 7, 100}};
    EXPECT_EQ(log->all(), want);
    EXPECT_NE(table->at(100), 100);
    EXPECT_EQ(table->last() & 0xFFFF, (100u << 8) | table->at(100));
}

}  // namespace
}  // namespace tarnvik::midiout
