// The test host against a plug-in that is not ours: Debian's ZamComp, built
// on independent declarations. A wrong identifier, slot or record layout in
// our declarations fails here even where our own plug-in agrees with it.
// Release build only (the sanitizer builds load no outside module).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "vst3host/host.hpp"

#ifdef TARNVIK_PEER_VST3
namespace tarnvik_vst {
namespace {

using namespace vst3;

TEST(PeerPlugin, ZamCompListsItsClassesAndBuses) {
    auto module = vst3host::Module::load(TARNVIK_PEER_VST3);
    ASSERT_TRUE(module) << module.error();
    // The factory belongs to the loaded module.
    IPluginFactory* factory = (*module)->factory();
    PFactoryInfo about{};
    ASSERT_EQ(factory->getFactoryInfo(&about), kResultOk);
    // Exactly two classes are expected: the processor and its controller.
    ASSERT_EQ(factory->countClasses(), 2);
    std::vector<std::string> categories;
    for (std::int32_t i = 0; i < 2; ++i) {
        PClassInfo2 info{};
        void* second = nullptr;
        // IPluginFactory2 is queried again for each class and released straight away, so
        // references stay balanced.
        ASSERT_EQ(factory->queryInterface(IPluginFactory2_iid.data(), &second), kResultOk);
        ASSERT_EQ(static_cast<IPluginFactory2*>(second)->getClassInfo2(i, &info), kResultOk);
        static_cast<IPluginFactory2*>(second)->release();
        EXPECT_STREQ(info.name, "ZamComp");
        categories.push_back(info.category);
    }
    // The categories must come back in class order: the processor first, then the controller.
    EXPECT_EQ(categories, (std::vector<std::string>{"Audio Module Class", "Component Controller Class"}));

    auto instance = vst3host::instantiate(factory);
    ASSERT_TRUE(instance) << instance.error();
    IComponent* component = (*instance)->component;
    vst3host::HostApplication host;
    ASSERT_EQ(component->initialize(&host), kResultOk);
    // The peer has two audio inputs (a main bus and a side bus) and one output.
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 2);
    EXPECT_EQ(component->getBusCount(kAudio, kOutput), 1);
    BusInfo bus{};
    ASSERT_EQ(component->getBusInfo(kAudio, kOutput, 0, &bus), kResultOk);
    EXPECT_EQ(vst3host::text_of(bus.name, 128), "Audio Output");
    // The output bus carries a single channel.
    EXPECT_EQ(bus.channelCount, 1);
    EXPECT_EQ(bus.busType, kMain);

    // A sine block in, finite sound out.
    IAudioProcessor* processor = (*instance)->processor;
    ASSERT_EQ(processor->canProcessSampleSize(kSample32), kResultTrue);
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    ASSERT_EQ(processor->setupProcessing(&setup), kResultOk);
    ASSERT_EQ(component->setActive(1), kResultOk);
    processor->setProcessing(1);
    // The output is prefilled with 99, which is above the 2.0 bound, so any sample the processor
    // leaves unwritten fails the check.
    std::vector<float> in(512), side(512, 0.0f), out(512, 99.0f);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 48000.0));
    float* in_channels[1] = {in.data()};
    float* side_channels[1] = {side.data()};
    float* out_channels[1] = {out.data()};
    // Both input buses carry one channel, and the side input is silent.
    AudioBusBuffers inputs[2]{};
    inputs[0].numChannels = 1;
    inputs[0].channelBuffers32 = in_channels;
    inputs[1].numChannels = 1;
    inputs[1].channelBuffers32 = side_channels;
    AudioBusBuffers output{};
    output.numChannels = 1;
    output.channelBuffers32 = out_channels;
    vst3host::EventList events;
    vst3host::ParameterChanges changes;
    ProcessContext context{};
    // Only the tempo is marked valid, at 120, alongside the 48 kHz rate.
    context.state = ProcessContext::kTempoValid;
    context.tempo = 120.0;
    context.sampleRate = 48000.0;
    ProcessData data{};
    data.symbolicSampleSize = kSample32;
    data.numSamples = 512;
    data.numInputs = 2;
    data.numOutputs = 1;
    data.inputs = inputs;
    data.outputs = &output;
    data.inputParameterChanges = &changes;
    data.inputEvents = &events;
    data.processContext = &context;
    // The same ProcessData goes through four times, and only the last block's output remains in
    // `out`.
    for (int block = 0; block < 4; ++block) ASSERT_EQ(processor->process(&data), kResultOk);
    float loudest = 0.0f;
    for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
        loudest = std::max(loudest, std::fabs(v));
    }
    // The sound must be present but bounded: above 0.01 and below 2.0.
    EXPECT_GT(loudest, 0.01f);
    EXPECT_LT(loudest, 2.0f);
    // Shutdown runs in the reverse of the start order.
    processor->setProcessing(0);
    component->setActive(0);
    component->terminate();
}

}  // namespace
}  // namespace tarnvik_vst
#endif
