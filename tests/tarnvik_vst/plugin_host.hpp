#pragma once
// The plug-in's checks load the built module through the test host, as a host does.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tarnvik_vst/scratch_home.hpp"
#include "vst3host/host.hpp"

namespace tarnvik_vst::testing {

// The module the build made (in the release build, inside its bundle).
inline std::filesystem::path built_module() { return TARNVIK_VST_MODULE; }

class PluginHost : public ::testing::Test {
protected:
    void SetUp() override {
        auto loaded = vst3host::Module::load(built_module());
        ASSERT_TRUE(loaded) << loaded.error();
        module = std::move(*loaded);
    }
    void TearDown() override { module.reset(); }

    // A new instance of the class, initialized with the application `host`.
    std::unique_ptr<vst3host::Instance> make(bool initialize = true) {
        auto made = vst3host::instantiate(module->factory());
        EXPECT_TRUE(made) << made.error();
        if (!made) return nullptr;
        if (initialize) {
            EXPECT_EQ((*made)->component->initialize(&host), vst3::kResultOk);
        }
        return std::move(*made);
    }

    ScratchHome home;
    vst3host::HostApplication host;
    std::unique_ptr<vst3host::Module> module;
};

}  // namespace tarnvik_vst::testing
