// The conformance run: the module, loaded by the test host as a host loads
// it, driven through everything a host may do, in the call orders hosts use,
// at every rate and block size, with hostile values, state texts and streams.
// Every answer must be one the interfaces allow and every block finite and
// within the limiter's ceiling times the volume's gain.
//
// The rooms of each rate are made once for the whole suite: its scratch homes
// share one cache folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/sanitizers.hpp"
#include "support/scratch_folder.hpp"
#include "tarnvik_vst/plugin_host.hpp"
#include "vst3host/odd_stream.hpp"

namespace tarnvik_vst {
namespace {

using namespace vst3;
using nlohmann::json;

// The player's limiter holds every sample at 0.891 (about -1 dBFS); the volume comes after it.
constexpr double CONFORMANCE_CEILING = 0.891;
// A sample within this of the bound is taken as on it (the volume's gain is a float).
constexpr double CONFORMANCE_SLACK = 1e-4;

#if defined(TARNVIK_UNDER_ASAN) || defined(TARNVIK_UNDER_TSAN)
// A sanitized build holds rooms of 768 kHz sixteen times as long: three rates there.
const std::vector<double> CONFORMANCE_RATES = {8000.0, 48000.0, 96000.0};
#else
const std::vector<double> CONFORMANCE_RATES = {8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 768000.0};
#endif
const std::vector<std::int32_t> CONFORMANCE_BLOCKS = {0, 1, 31, 32, 512, 4096, 8193};

class Conformance : public testing::PluginHost {
protected:
    static void SetUpTestSuite() { rooms_ = std::make_unique<tarnvik::testing::ScratchFolder>("conformance-rooms"); }
    static void TearDownTestSuite() { rooms_.reset(); }
    void SetUp() override {
        PluginHost::SetUp();
        // After the scratch home: its cache folder is the suite's.
        setenv("XDG_CACHE_HOME", rooms_->path().c_str(), 1);
    }

    std::unique_ptr<vst3host::Instance> ready(double rate, std::int32_t largest = 8193) {
        auto instance = make();
        if (!instance) return nullptr;
        ProcessSetup setup{kRealtime, kSample32, largest, rate};
        EXPECT_EQ(instance->processor->setupProcessing(&setup), kResultOk) << rate;
        SpeakerArrangement stereo = kStereo;
        EXPECT_EQ(instance->processor->setBusArrangements(nullptr, 0, &stereo, 1), kResultTrue);
        EXPECT_EQ(instance->component->setActive(1), kResultOk);
        EXPECT_EQ(instance->processor->setProcessing(1), kResultOk);
        return instance;
    }
    static void finish(vst3host::Instance& instance) {
        instance.processor->setProcessing(0);
        instance.component->setActive(0);
        instance.component->terminate();
    }

    // One block of `frames` frames with a few notes; false when a sample is
    // not finite or passes `bound`.
    bool play(vst3host::Instance& instance, std::int32_t frames, double bound = CONFORMANCE_CEILING) {
        block.events.events.clear();
        if (strike) {
            for (std::int16_t key : {60, 64, 67}) block.events.note_on(0, key, 0.9f);
            strike = false;
        }
        if (frames > 0 && dice() % 3 == 0) {
            const auto at = static_cast<std::int32_t>(dice() % static_cast<std::uint64_t>(frames));
            const auto key = static_cast<std::int16_t>(36 + dice() % 60);
            if (dice() % 2 == 0) {
                block.events.note_on(at, key, 0.2f + 0.8f * static_cast<float>(dice() % 100) / 100.0f);
            } else {
                block.events.note_off(at, key);
            }
        }
        ProcessData& data = block.ready();
        data.numSamples = frames;
        EXPECT_EQ(instance.processor->process(&data), kResultOk);
        for (std::int32_t i = 0; i < frames; ++i) {
            const float l = block.left[static_cast<std::size_t>(i)], r = block.right[static_cast<std::size_t>(i)];
            if (!std::isfinite(l) || !std::isfinite(r)) return false;
            if (std::abs(l) > bound + CONFORMANCE_SLACK || std::abs(r) > bound + CONFORMANCE_SLACK) return false;
            peak = std::max({peak, std::abs(l), std::abs(r)});
        }
        return true;
    }
    // Blocks of every size in turn, `rounds` times; false at the first fault.
    bool play_sizes(vst3host::Instance& instance, int rounds, double bound = CONFORMANCE_CEILING) {
        for (int round = 0; round < rounds; ++round) {
            for (std::int32_t frames : CONFORMANCE_BLOCKS) {
                if (!play(instance, frames, bound)) return false;
            }
        }
        return true;
    }

    static std::string save(vst3host::Instance& instance) {
        vst3host::OddStream stream;
        EXPECT_EQ(instance.component->getState(&stream), kResultOk);
        return stream.bytes;
    }
    static tresult load(vst3host::Instance& instance, std::string text) {
        vst3host::OddStream stream(std::move(text));
        return instance.component->setState(&stream);
    }

    std::mt19937_64 dice{20261215};
    float peak = 0.0f;    // the loudest sample played so far
    bool strike = false;  // the next block begins with a chord
    vst3host::Block block{8193};

private:
    static inline std::unique_ptr<tarnvik::testing::ScratchFolder> rooms_;
};

// [section] call orders

// The vendor's order: the state calls in the initialized state, the set-up,
// activation, processing, and the way back.
TEST_F(Conformance, TheVendorsCallOrder) {
    auto instance = make();
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->component->setIoMode(0), kResultOk);
    vst3host::Handler handler;
    EXPECT_EQ(instance->controller->setComponentHandler(handler.first()), kResultOk);
    EXPECT_EQ(instance->component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(instance->component->getBusCount(kEvent, kInput), 1);
    const std::string first = save(*instance);  // builds at 48000: no rate was told yet
    EXPECT_EQ(load(*instance, first), kResultOk);
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    ASSERT_EQ(instance->processor->setupProcessing(&setup), kResultOk);
    SpeakerArrangement stereo = kStereo;
    EXPECT_EQ(instance->processor->setBusArrangements(nullptr, 0, &stereo, 1), kResultTrue);
    ASSERT_EQ(instance->component->setActive(1), kResultOk);
    EXPECT_EQ(instance->processor->getLatencySamples(), 720u);
    ASSERT_EQ(instance->processor->setProcessing(1), kResultOk);
    EXPECT_TRUE(play_sizes(*instance, 2));
    EXPECT_EQ(instance->processor->setProcessing(0), kResultOk);
    EXPECT_EQ(instance->component->setActive(0), kResultOk);
    EXPECT_EQ(save(*instance), first);
    EXPECT_EQ(instance->controller->setComponentHandler(nullptr), kResultOk);
    EXPECT_EQ(instance->component->terminate(), kResultOk);
}

// Ardour's observed order: initialize twice, the state copied to the
// controller before the set-up, an export's deactivation and reactivation,
// terminate twice.
TEST_F(Conformance, ArdoursCallOrder) {
    auto instance = make();
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->controller->initialize(&host), kResultOk);
    vst3host::Handler handler;
    EXPECT_EQ(instance->controller->setComponentHandler(handler.first()), kResultOk);
    BusInfo bus{};
    EXPECT_EQ(instance->component->getBusInfo(kAudio, kOutput, 0, &bus), kResultOk);
    EXPECT_EQ(instance->component->getBusInfo(kEvent, kInput, 0, &bus), kResultOk);
    vst3host::OddStream copied;
    EXPECT_EQ(instance->component->getState(&copied), kResultOk);
    EXPECT_EQ(instance->controller->setComponentState(&copied), kResultOk);
    ProcessSetup setup{kRealtime, kSample32, 1024, 48000.0};
    ASSERT_EQ(instance->processor->setupProcessing(&setup), kResultOk);
    SpeakerArrangement stereo = kStereo;
    EXPECT_EQ(instance->processor->setBusArrangements(nullptr, 0, &stereo, 1), kResultTrue);
    for (std::int32_t i = 0; i < instance->controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        ASSERT_EQ(instance->controller->getParameterInfo(i, &info), kResultOk);
        for (double v : {0.0, 1.0, info.defaultNormalizedValue})
            EXPECT_EQ(instance->controller->normalizedParamToPlain(info.id, v), v);
    }
    ASSERT_EQ(instance->component->setActive(1), kResultOk);
    ASSERT_EQ(instance->processor->setProcessing(1), kResultOk);
    EXPECT_EQ(instance->processor->getLatencySamples(), 720u);
    EXPECT_TRUE(play_sizes(*instance, 1));
    // Saving: the component's state, then the controller's.
    const std::string saved = save(*instance);
    vst3host::OddStream controller_state;
    EXPECT_EQ(instance->controller->getState(&controller_state), kResultOk);
    // An export.
    EXPECT_EQ(instance->processor->setProcessing(0), kResultOk);
    EXPECT_EQ(instance->component->setActive(0), kResultOk);
    EXPECT_EQ(instance->component->setActive(1), kResultOk);
    EXPECT_EQ(instance->processor->setProcessing(1), kResultOk);
    EXPECT_EQ(instance->processor->getLatencySamples(), 720u);
    EXPECT_TRUE(play_sizes(*instance, 1));
    EXPECT_EQ(save(*instance), saved);
    // Closing.
    EXPECT_EQ(instance->processor->setProcessing(0), kResultOk);
    EXPECT_EQ(instance->component->setActive(0), kResultOk);
    EXPECT_EQ(instance->controller->terminate(), kResultOk);
    EXPECT_EQ(instance->component->terminate(), kResultOk);
}

// [section] rates, blocks and parameters

TEST_F(Conformance, EveryRateWithBlockSizesChangingWithinTheRun) {
    auto instance = ready(CONFORMANCE_RATES.front());
    ASSERT_TRUE(instance);
    for (double rate : CONFORMANCE_RATES) {
        SCOPED_TRACE(rate);
        ProcessSetup setup{kRealtime, kSample32, 8193, rate};
        instance->processor->setProcessing(0);
        instance->component->setActive(0);
        ASSERT_EQ(instance->processor->setupProcessing(&setup), kResultOk);
        ASSERT_EQ(instance->component->setActive(1), kResultOk);
        instance->processor->setProcessing(1);
        peak = 0.0f;
        strike = true;
        EXPECT_TRUE(play_sizes(*instance, 2));
        EXPECT_GT(peak, 0.01f) << "the notes were not heard";
    }
    finish(*instance);
}

TEST_F(Conformance, RandomParameterPointsOnEveryIdKeepTheOutputBounded) {
    auto instance = ready(48000.0);
    ASSERT_TRUE(instance);
    const std::vector<double> odd = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(), -1.0, 2.0, 1e300, -1e-300, 0.5};
    for (int round = 0; round < 60; ++round) {
        block.changes.clear();
        const std::int32_t frames = CONFORMANCE_BLOCKS[static_cast<std::size_t>(round) % CONFORMANCE_BLOCKS.size()];
        for (ParamID id : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 4096u, 0xFFFFFFFFu}) {
            if (dice() % 2 != 0) continue;
            const std::int32_t offset = static_cast<std::int32_t>(dice() % 9000) - 100;
            const double value = dice() % 3 == 0 ? odd[dice() % odd.size()]
                                                   : std::uniform_real_distribution<double>(0.0, 1.0)(dice);
            block.changes.point(id, offset, value);
            EXPECT_NE(instance->controller->setParamNormalized(id, value), kNotImplemented);
            const double read = instance->controller->getParamNormalized(id);
            EXPECT_FALSE(std::isnan(read)) << id;
        }
        // play() clears the events, not the changes.
        ASSERT_TRUE(play(*instance, frames)) << "round " << round;
    }
    block.changes.clear();
    EXPECT_TRUE(play_sizes(*instance, 2));
    finish(*instance);
}

// [section] state texts and streams

// The live state's text cut, bytes changed, inserted or dropped, values
// swapped for hostile ones, and streams failing midway: every answer is 0 or
// 1, and the instrument keeps playing within its bounds.
TEST_F(Conformance, RandomTruncatedAndMutatedStateTextsAnswerZeroOrOne) {
    auto instance = ready(48000.0);
    ASSERT_TRUE(instance);
    const std::string good = save(*instance);
    const std::vector<std::string> hostile = {"1e400", "-1e400", "null", "\"\"", "[]", "{}", "-0", "1e-400",
                                              "18446744073709551616", "\"\\u0000\"", "true", "[[[[[[]]]]]]"};
    const double loudest = CONFORMANCE_CEILING * std::pow(10.0, 18.0 / 20.0);  // the volume's top, +18 dB
    int taken = 0;
    for (int round = 0; round < 120; ++round) {
        std::string text = good;
        switch (dice() % 6) {
        case 0:
            text.resize(dice() % text.size());
            break;
        case 1:
            for (int n = 0; n < 4; ++n) text[dice() % text.size()] = static_cast<char>(dice() % 256);
            break;
        case 2:
            text.insert(dice() % text.size(), hostile[dice() % hostile.size()]);
            break;
        case 3:
            text.erase(dice() % text.size(), 1 + dice() % 16);
            break;
        case 4: {
            json document = json::parse(good);
            const char* keys[] = {"volume", "dynamics", "sliders", "touch", "room", "base", "layers"};
            document[keys[dice() % std::size(keys)]] = json::parse(hostile[dice() % hostile.size()], nullptr, false);
            text = document.dump();
            break;
        }
        default:
            for (char& c : text) c = static_cast<char>(dice() % 256);
            text.resize(dice() % 64);
            break;
        }
        vst3host::OddStream stream(text);
        if (dice() % 4 == 0) {
            stream.chunk = 1 + dice() % 512;
            stream.fail_after = dice() % 8;
        }
        const tresult answer = instance->component->setState(&stream);
        ASSERT_TRUE(answer == kResultOk || answer == kResultFalse) << answer;
        taken += answer == kResultOk;
        ASSERT_TRUE(play(*instance, 512, loudest)) << "round " << round;
        // getState into a stream that fails midway.
        vst3host::OddStream out;
        out.chunk = 1 + dice() % 64;
        out.fail_after = dice() % 4;
        const tresult written = instance->component->getState(&out);
        ASSERT_TRUE(written == kResultOk || written == kResultFalse) << written;
    }
    EXPECT_GT(taken, 0) << "no mutated text was taken: the mutations reach too little";
    EXPECT_EQ(load(*instance, good), kResultOk);
    EXPECT_EQ(save(*instance), good);
    finish(*instance);
}

// save → load → save gives the same bytes before activation, after it, and
// through the pending slot before the first build.
TEST_F(Conformance, SaveLoadSaveGivesTheSameBytes) {
    auto instance = make();
    ASSERT_TRUE(instance);
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    ASSERT_EQ(instance->processor->setupProcessing(&setup), kResultOk);
    // A sound of two layers with the volume down, as a project keeps it.
    json document = json::parse(save(*instance));
    json second = document["layers"][0];
    second["slot"] = "C";
    second["level"] = -3.0;
    document["layers"].push_back(second);
    document["room"] = "C";
    document["volume"] = -6.0;
    ASSERT_EQ(load(*instance, document.dump()), kResultOk);
    const std::string before_active = save(*instance);
    EXPECT_EQ(json::parse(before_active)["layers"].size(), 2u);
    ASSERT_EQ(load(*instance, before_active), kResultOk);
    EXPECT_EQ(save(*instance), before_active);
    ASSERT_EQ(instance->component->setActive(1), kResultOk);
    ASSERT_EQ(instance->processor->setProcessing(1), kResultOk);
    EXPECT_TRUE(play_sizes(*instance, 1));
    const std::string active = save(*instance);
    EXPECT_EQ(active, before_active);
    ASSERT_EQ(load(*instance, active), kResultOk);
    EXPECT_EQ(save(*instance), active);
    finish(*instance);

    // A new instance takes the text before anything is built.
    auto fresh = make();
    ASSERT_TRUE(fresh);
    ASSERT_EQ(load(*fresh, active), kResultOk);
    EXPECT_EQ(save(*fresh), active);
    ASSERT_EQ(fresh->component->setActive(1), kResultOk);
    EXPECT_EQ(save(*fresh), active);
    finish(*fresh);
}

// [section] instances

TEST_F(Conformance, EightInstancesProcessInterleavedOnOneThread) {
    std::vector<std::unique_ptr<vst3host::Instance>> instances;
    for (int i = 0; i < 8; ++i) {
        instances.push_back(ready(48000.0, 512));
        ASSERT_TRUE(instances.back());
    }
    for (int round = 0; round < 40; ++round) {
        for (auto& instance : instances) ASSERT_TRUE(play(*instance, round % 2 == 0 ? 512 : 31)) << round;
    }
    EXPECT_GT(peak, 0.01f) << "the notes were not heard";
    for (auto& instance : instances) finish(*instance);
}

}  // namespace
}  // namespace tarnvik_vst
