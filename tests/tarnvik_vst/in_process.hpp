#pragma once
// The plug-in object made in the checks' own process (its objects are linked
// in), for what a host cannot see: the live state it built, its label, the
// editor's notice. Its data home and the user's folders lie in a scratch folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "tarnvik_vst/scratch_home.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/door.hpp"
#include "tarnvik_vst/plugin.hpp"
#include "vst3host/host.hpp"

namespace tarnvik_vst::testing {

class InProcess : public ::testing::Test {
protected:
    // The live states' engines are fakes (a real one takes a second to build);
    // measuring a sound's range is a stand-in.
    tarnvik::live::Seams seams() {
        tarnvik::live::Seams out;
        out.build_engine = fakes->builder();
        out.measure_range = [](const tarnvik_core::params::Params&, double, tarnvik_core::render::QualityLevel,
                               std::uint64_t) { return 30.0; };
        return out;
    }
    void SetUp() override {
        made = Plugin::make(seams());
        plugin = Plugin::of(made);
        component = static_cast<vst3::IComponent*>(made);
        processor = static_cast<vst3::IAudioProcessor*>(plugin);
        controller = static_cast<vst3::IEditController*>(plugin);
        mapping = static_cast<vst3::IMidiMapping*>(plugin);
        ASSERT_EQ(component->initialize(&host), vst3::kResultOk);
    }
    void TearDown() override {
        component->terminate();
        EXPECT_EQ(component->release(), 0u);
    }

    // Tells the rate and the largest block; the answer of setupProcessing.
    vst3::tresult setup(double rate, std::int32_t largest = 512) {
        vst3::ProcessSetup s{vst3::kRealtime, vst3::kSample32, largest, rate};
        return processor->setupProcessing(&s);
    }
    // The rate the live state was built for; 0 when there is none.
    std::uint32_t built_rate() {
        auto record = plugin->kept_record();
        std::lock_guard lock(record->lock);
        return record->kept ? record->kept->rate : 0;
    }
    // The live state now (null: none); only while nothing rebuilds it.
    tarnvik::live::hosted::Hosted* hosted() {
        auto record = plugin->kept_record();
        std::lock_guard lock(record->lock);
        return record->kept ? record->kept->hosted.get() : nullptr;
    }
    std::string label() {
        tarnvik::live::hosted::Hosted* now = hosted();
        return now != nullptr ? now->app().view().host_label : "";
    }

    ScratchHome home;
    std::shared_ptr<tarnvik::live::testing::FakeBuilds> fakes = std::make_shared<tarnvik::live::testing::FakeBuilds>();
    vst3host::HostApplication host;
    vst3::FUnknown* made = nullptr;
    Plugin* plugin = nullptr;
    vst3::IComponent* component = nullptr;
    vst3::IAudioProcessor* processor = nullptr;
    vst3::IEditController* controller = nullptr;
    vst3::IMidiMapping* mapping = nullptr;
};

}  // namespace tarnvik_vst::testing
