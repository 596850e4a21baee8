// The component and processor set-up: rates, builds, labels, latency, buses.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "tarnvik_vst/in_process.hpp"

namespace tarnvik_vst {
namespace {

using namespace vst3;
using testing::InProcess;

using SetupTest = InProcess;

// Each rate here is refused: 7999 falls just below 8000, 768001 just above 768000, and NaN and
// infinity are not finite rates; the block size 99 passed alongside must not be stored either.
TEST_F(SetupTest, RatesOutsideTheRangeAreRefusedAndNotStored) {
    for (double rate : {7999.0, 768001.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(setup(rate, 99), kResultFalse) << rate;
    }
    // A null setup answers kInvalidArgument, which is not the kResultFalse given to a rate out of
    // range.
    EXPECT_EQ(processor->setupProcessing(nullptr), kInvalidArgument);
    // A built rate of 0 means no live state exists yet.
    EXPECT_EQ(built_rate(), 0u);
    // Nothing was stored: a build takes the rate of no setup, 48000, and the label no block size.
    ASSERT_EQ(component->setActive(1), kResultOk);
    EXPECT_EQ(built_rate(), 48000u);
    EXPECT_EQ(label(), "Host X, 48000 Hz");
}

TEST_F(SetupTest, TheLowestAndHighestRatesAreTaken) {
    EXPECT_EQ(setup(8000.0), kResultOk);
    EXPECT_EQ(built_rate(), 8000u);
    EXPECT_EQ(setup(768000.0), kResultOk);
    EXPECT_EQ(built_rate(), 768000u);
    // Latency is 15 ms of the rate. At 768000 that is a 7680-frame lead plus a 3840-frame
    // look-ahead.
    EXPECT_EQ(processor->getLatencySamples(), 7680u + 3840u);
}

TEST_F(SetupTest, ActivationBeforeAnyRateBuildsAt48000AndANewRateRebuilds) {
    EXPECT_EQ(processor->getLatencySamples(), 0u);
    ASSERT_EQ(component->setActive(1), kResultOk);
    EXPECT_EQ(built_rate(), 48000u);
    EXPECT_EQ(processor->getLatencySamples(), 720u);  // lead 480 + look-ahead 240
    // The pointer is kept so that a setup at the same rate can be seen to reuse the live state
    // rather than build a new one.
    tarnvik::live::hosted::Hosted* first = hosted();
    ASSERT_EQ(setup(48000.0), kResultOk);
    EXPECT_EQ(hosted(), first) << "the same rate builds once";
    // A setup without a block argument reports its largest block, 512, in the label.
    EXPECT_EQ(label(), "Host X, 48000 Hz, largest block 512");
    ASSERT_EQ(setup(44100.0, 0), kResultOk);
    EXPECT_EQ(built_rate(), 44100u);
    // 15 ms of 44100 is 661.5 frames. The answer, 661, shows the half frame is not counted.
    EXPECT_EQ(processor->getLatencySamples(), 661u);
    EXPECT_EQ(label(), "Host X, 44100 Hz");
    EXPECT_EQ(component->setActive(0), kResultOk);
    EXPECT_EQ(built_rate(), 44100u) << "deactivation keeps the live state";
}

TEST_F(SetupTest, RatesRoundHalvesAwayFromZero) {
    // 44100.4 rounds down to 44100, while 44100.5 rounds up to 44101.
    ASSERT_EQ(setup(44100.4), kResultOk);
    EXPECT_EQ(built_rate(), 44100u);
    ASSERT_EQ(setup(44100.5), kResultOk);
    EXPECT_EQ(built_rate(), 44101u);
}

TEST_F(SetupTest, LatencyFollowsTheRate) {
    ASSERT_EQ(setup(96000.0, -5), kResultOk);
    EXPECT_EQ(processor->getLatencySamples(), 1440u);
    EXPECT_EQ(label(), "Host X, 96000 Hz") << "a block below 0 is none";
}

TEST_F(SetupTest, AHostWithoutANameIsSaidSo) {
    vst3host::HostApplication silent;
    silent.refuse_name = true;
    Plugin* other = Plugin::of(Plugin::make());
    auto* other_component = static_cast<IComponent*>(static_cast<plugin_tables::Component*>(other));
    // A second initialize, with no host at all, still answers kResultOk.
    EXPECT_EQ(other_component->initialize(&silent), kResultOk);
    EXPECT_EQ(other_component->initialize(nullptr), kResultOk);
    // rfind with position 0 only checks that the text begins with this phrase; whatever follows it
    // is not checked.
    EXPECT_EQ(other->host_said(44100).rfind("a host that did not give its name, 44100 Hz", 0), 0u);
    other_component->terminate();
    // The count reaches 0 here, so this release was the object's last reference.
    EXPECT_EQ(other_component->release(), 0u);
}

// A host name is read to its first zero unit within its 128-unit field.
TEST_F(SetupTest, AHostNameIsReadWithinItsField) {
    // The name has 200 units, longer than the 128-unit field, so only the first 128 may be read.
    vst3host::HostApplication long_named(std::u16string(200, u'x'));
    Plugin* other = Plugin::of(Plugin::make());
    auto* other_component = static_cast<IComponent*>(static_cast<plugin_tables::Component*>(other));
    ASSERT_EQ(other_component->initialize(&long_named), kResultOk);
    EXPECT_EQ(other->host_said(48000), std::string(128, 'x') + ", 48000 Hz");
    // A count of 1 means the reference the plug-in took during initialize was given back.
    EXPECT_EQ(long_named.references(), 1u) << "the application is released again";
    other_component->terminate();
    other_component->release();
}

TEST_F(SetupTest, BusesAndArrangements) {
    EXPECT_EQ(component->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(component->getBusCount(kEvent, kOutput), 0);
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 0);
    // The struct is zeroed so that no earlier contents can pass a check by chance.
    BusInfo bus{};
    ASSERT_EQ(component->getBusInfo(kEvent, kInput, 0, &bus), kResultOk);
    EXPECT_EQ(vst3host::text_of(bus.name, 128), "MIDI in");
    EXPECT_EQ(bus.channelCount, 16);
    EXPECT_EQ(bus.busType, kMain);
    EXPECT_EQ(bus.flags, BusInfo::kDefaultActive);
    ASSERT_EQ(component->getBusInfo(kAudio, kOutput, 0, &bus), kResultOk);
    EXPECT_EQ(vst3host::text_of(bus.name, 128), "Output");
    EXPECT_EQ(bus.channelCount, 2);
    EXPECT_EQ(component->getBusInfo(kAudio, kInput, 0, &bus), kInvalidArgument);
    EXPECT_EQ(component->getBusInfo(kAudio, kOutput, 1, &bus), kInvalidArgument);
    EXPECT_EQ(component->getBusInfo(kEvent, kOutput, 0, &bus), kInvalidArgument);
    EXPECT_EQ(component->getBusInfo(kAudio, kOutput, 0, nullptr), kInvalidArgument);

    // Only one stereo output with no input buses is accepted. A mono output, any input bus, or a
    // null output array is refused.
    SpeakerArrangement stereo = kStereo, mono = kMono;
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, &stereo, 1), kResultTrue);
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, &mono, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, nullptr, 1), kResultFalse);
    SpeakerArrangement read = 0;
    EXPECT_EQ(processor->getBusArrangement(kOutput, 0, &read), kResultOk);
    EXPECT_EQ(read, kStereo);
    EXPECT_EQ(processor->getBusArrangement(kInput, 0, &read), kInvalidArgument);
    EXPECT_EQ(processor->getBusArrangement(kOutput, 0, nullptr), kInvalidArgument);
    EXPECT_EQ(processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(processor->canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_EQ(processor->getTailSamples(), kInfiniteTail);
    EXPECT_EQ(plugin->getProcessContextRequirements(), 0x40u);
    EXPECT_EQ(component->getRoutingInfo(nullptr, nullptr), kNotImplemented);
    EXPECT_EQ(component->getControllerClassId(nullptr), kNotImplemented);
}

// The interfaces of the one object: five tables on one count.
TEST_F(SetupTest, OneObjectFiveTables) {
    // The first three ids answer with the component's own address. The next four answer with other
    // tables of the same object.
    void* got = nullptr;
    for (const Tuid& iid : {FUnknown_iid, IPluginBase_iid, IComponent_iid}) {
        ASSERT_EQ(component->queryInterface(iid.data(), &got), kResultOk);
        EXPECT_EQ(got, static_cast<void*>(component));
        // One release undoes the reference that queryInterface added.
        static_cast<FUnknown*>(got)->release();
    }
    for (const Tuid& iid : {IAudioProcessor_iid, IProcessContextRequirements_iid, IEditController_iid, IMidiMapping_iid}) {
        ASSERT_EQ(component->queryInterface(iid.data(), &got), kResultOk);
        EXPECT_NE(got, static_cast<void*>(component));
        // The count of 3 is the fixture's reference, plus the one from queryInterface, plus this
        // addRef. All the tables share that one count, so the two releases that follow bring it
        // back to 1.
        EXPECT_EQ(static_cast<FUnknown*>(got)->addRef(), 3u);
        static_cast<FUnknown*>(got)->release();
        static_cast<FUnknown*>(got)->release();
    }
    const Tuid edit_controller2 = tuid(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
    // got is set to a non-null value first, so that the refusal can be seen to clear it.
    got = reinterpret_cast<void*>(1);
    EXPECT_EQ(component->queryInterface(edit_controller2.data(), &got), kNoInterface);
    EXPECT_EQ(got, nullptr);
}

}  // namespace
}  // namespace tarnvik_vst
