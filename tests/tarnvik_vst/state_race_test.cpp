// The state calls and a new rate on the host's user-interface thread while
// its audio thread processes without pause: the one check the
// ThreadSanitizer build runs of the plug-in (the module loaded by the test
// host, its engines real).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "tarnvik_vst/plugin_host.hpp"

namespace tarnvik_vst {
namespace {

using namespace vst3;

using StateRace = testing::PluginHost;

TEST_F(StateRace, StateCallsAndSetupOnOneThreadWhileAnotherProcesses) {
    auto instance = make();
    ASSERT_TRUE(instance);
    ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
    ASSERT_EQ(instance->processor->setupProcessing(&setup), kResultOk);
    ASSERT_EQ(instance->component->setActive(1), kResultOk);
    ASSERT_EQ(instance->processor->setProcessing(1), kResultOk);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0}, failed{0}, unfinite{0};
    std::thread audio([&] {
        vst3host::Block block(256);
        int note = 0;
        while (!stop.load()) {
            block.events.events.clear();
            if (note++ % 8 == 0) block.events.note_on(0, static_cast<std::int16_t>(48 + note % 24), 0.8f);
            if (instance->processor->process(&block.ready()) != kResultOk) failed.fetch_add(1);
            for (std::size_t i = 0; i < block.left.size(); ++i) {
                if (!std::isfinite(block.left[i]) || !std::isfinite(block.right[i])) unfinite.fetch_add(1);
            }
            blocks.fetch_add(1);
        }
    });

    for (double rate : {44100.0, 48000.0}) {
        vst3host::MemoryStream saved;
        EXPECT_EQ(instance->component->getState(&saved), kResultOk);
        saved.position = 0;
        EXPECT_EQ(instance->component->setState(&saved), kResultOk);
        setup.sampleRate = rate;
        EXPECT_EQ(instance->processor->setupProcessing(&setup), kResultOk);
    }
    // The audio thread had its turn after the last rebuild too.
    const int seen = blocks.load();
    while (blocks.load() < seen + 4) std::this_thread::yield();
    stop = true;
    audio.join();
    instance->processor->setProcessing(0);
    instance->component->setActive(0);
    instance->component->terminate();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(unfinite.load(), 0);
}

}  // namespace
}  // namespace tarnvik_vst
