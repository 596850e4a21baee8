// The built module in the orders hosts really call it (one host initializes
// and terminates the one object twice, asks its state before any rate,
// deactivates what it never activated, and releases the component before the
// processor), and the sound it makes in blocks of any size.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "tarnvik/live/hosted.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_vst/plugin_host.hpp"

namespace tarnvik_vst {
namespace {

using namespace vst3;
using testing::PluginHost;

using HostOrderTest = PluginHost;

// Renders `blocks` blocks of `frames` with A4 held from the first frame; the left channel.
std::vector<float> host_order_play(vst3host::Instance& instance, std::size_t frames, std::size_t total) {
    vst3host::Block block(frames);
    std::vector<float> out;
    for (std::size_t done = 0; done < total; done += frames) {
        block.events.events.clear();
        if (done == 0) block.events.note_on(0, 69, 0.8f);
        ProcessData& data = block.ready(120.0);
        EXPECT_EQ(instance.processor->process(&data), kResultOk);
        out.insert(out.end(), block.left.begin(), block.left.end());
    }
    out.resize(total);
    return out;
}

TEST_F(HostOrderTest, TheScannersOrder) {
    auto instance = make();
    ASSERT_TRUE(instance);
    BusInfo bus{};
    EXPECT_EQ(instance->component->getBusInfo(kAudio, kOutput, 0, &bus), kResultOk);
    EXPECT_EQ(instance->processor->setProcessing(0), kResultOk);
    EXPECT_EQ(instance->component->setActive(0), kResultOk) << "deactivating what was never active";
    EXPECT_EQ(instance->component->terminate(), kResultOk);
}

TEST_F(HostOrderTest, ALiveSessionsOrder) {
    auto instance = make();
    ASSERT_TRUE(instance);
    ASSERT_NE(instance->controller, nullptr);
    EXPECT_EQ(instance->controller->initialize(&host), kResultOk) << "the controller is initialized again";
    vst3host::Handler handler;
    EXPECT_EQ(instance->controller->setComponentHandler(handler.first()), kResultOk);
    vst3host::MemoryStream stream;
    // Asked before any rate: the live state is built at 48000 to answer.
    EXPECT_EQ(instance->component->getState(&stream), kResultOk);
    EXPECT_TRUE(stream.bytes.starts_with("{\"base\":\"default\""));
    stream.position = 0;
    EXPECT_EQ(instance->controller->setComponentState(&stream), kResultOk);
    ProcessSetup setup{kRealtime, kSample32, 1024, 48000.0};
    ASSERT_EQ(instance->processor->setupProcessing(&setup), kResultOk);
    SpeakerArrangement stereo = kStereo;
    EXPECT_EQ(instance->processor->setBusArrangements(nullptr, 0, &stereo, 1), kResultTrue);
    ASSERT_EQ(instance->component->setActive(1), kResultOk);
    EXPECT_EQ(instance->processor->setProcessing(1), kResultOk);
    EXPECT_EQ(instance->processor->getLatencySamples(), 720u);

    const std::vector<float> sound = host_order_play(*instance, 1024, 48000 / 2);
    float loudest = 0.0f;
    bool finite = true;
    for (float v : sound) {
        finite = finite && std::isfinite(v);
        loudest = std::max(loudest, std::fabs(v));
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(loudest, 1e-3f) << "A4 sounds";
    for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(sound[i], 0.0f) << "nothing before the lead, at " << i;

    // An export: off and on again, no new setup.
    EXPECT_EQ(instance->processor->setProcessing(0), kResultOk);
    EXPECT_EQ(instance->component->setActive(0), kResultOk);
    EXPECT_EQ(instance->component->setActive(1), kResultOk);
    EXPECT_EQ(instance->processor->getLatencySamples(), 720u);
    EXPECT_EQ(instance->processor->setProcessing(0), kResultOk);
    EXPECT_EQ(instance->component->setActive(0), kResultOk);
    EXPECT_EQ(instance->controller->terminate(), kResultOk);
    EXPECT_EQ(instance->component->terminate(), kResultOk);
    EXPECT_EQ(instance->processor->getLatencySamples(), 0u) << "terminate lets the audio side go";
    EXPECT_EQ(handler.references(), 1u);
    // After terminate a setup builds afresh.
    ASSERT_EQ(instance->processor->setupProcessing(&setup), kResultOk);
    EXPECT_EQ(instance->processor->getLatencySamples(), 720u);
    // Released component first, processor after (the instance's order).
}

// The same notes in blocks of 64, 512 and 4096 frames make the same sound.
TEST_F(HostOrderTest, BlockSizesAgree) {
    std::vector<std::vector<float>> sounds;
    for (std::size_t frames : {64u, 512u, 4096u}) {
        auto instance = make();
        ASSERT_TRUE(instance);
        ProcessSetup setup{kRealtime, kSample32, static_cast<std::int32_t>(frames), 48000.0};
        ASSERT_EQ(instance->processor->setupProcessing(&setup), kResultOk);
        ASSERT_EQ(instance->component->setActive(1), kResultOk);
        sounds.push_back(host_order_play(*instance, frames, 16384));
        instance->component->terminate();
    }
    for (std::size_t s = 1; s < sounds.size(); ++s) {
        float worst = 0.0f;
        for (std::size_t i = 0; i < sounds[0].size(); ++i) worst = std::max(worst, std::fabs(sounds[s][i] - sounds[0][i]));
        EXPECT_LT(worst, 1e-5f) << "blocks of " << (s == 1 ? 512 : 4096);
    }
}

// The module's blocks sound as the player's host side fed the same events
// (a live state made here the way the plug-in makes its own).
TEST_F(HostOrderTest, BlocksSoundAsTheHostSideFedTheSameEvents) {
    auto instance = make();
    ASSERT_TRUE(instance);
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    ASSERT_EQ(instance->processor->setupProcessing(&setup), kResultOk);
    ASSERT_EQ(instance->component->setActive(1), kResultOk);
    const std::vector<float> played = host_order_play(*instance, 512, 16384);
    instance->component->terminate();

    tarnvik::product::set(tarnvik::product::ORGAN);
    auto made = tarnvik::live::hosted::Hosted::open(48000, home.folder.path());
    ASSERT_TRUE(made) << made.error();
    made->render.event(0, 0, tarnvik_core::midi::EventKind::Tempo{120.0f});
    made->render.event(0, 0, tarnvik_core::midi::EventKind::NoteOn{69, 102});  // 0.8 × 127, rounded
    std::vector<float> left(16384), right(16384);
    for (std::size_t done = 0; done < left.size(); done += 512)
        made->render.render(std::span(left).subspan(done, 512), std::span(right).subspan(done, 512));
    float worst = 0.0f, loudest = 0.0f;
    for (std::size_t i = 0; i < left.size(); ++i) {
        worst = std::max(worst, std::fabs(left[i] - played[i]));
        loudest = std::max(loudest, std::fabs(left[i]));
    }
    EXPECT_GT(loudest, 1e-3f);
    EXPECT_LT(worst, 1e-5f);
}

}  // namespace
}  // namespace tarnvik_vst
