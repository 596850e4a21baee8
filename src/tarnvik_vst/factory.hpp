#pragma once
// The module's factory: one object with three interface tables (the factory,
// its second and its third version) on one count, describing the one class and
// making plug-in objects. It keeps no list of what it made.
#include <cstdint>

#include "tarnvik_vst/counted.hpp"
#include "tarnvik_vst/vst3/factory.hpp"

namespace tarnvik_vst {

namespace factory_tables {
// One base per table, so each gets a vtable pointer of its own.
class First : public vst3::IPluginFactory {};
class Second : public vst3::IPluginFactory2 {};
class Third : public vst3::IPluginFactory3 {};
}  // namespace factory_tables

class Factory final : public Counted<Factory, Face<factory_tables::First, vst3::FUnknown_iid, vst3::IPluginFactory_iid>,
                                      Face<factory_tables::Second, vst3::IPluginFactory2_iid>,
                                      Face<factory_tables::Third, vst3::IPluginFactory3_iid>> {
public:
    // A new factory with one reference; the pointer a host is given.
    static vst3::IPluginFactory* make();

    vst3::tresult getFactoryInfo(vst3::PFactoryInfo* info) override;
    std::int32_t countClasses() override { return 1; }
    vst3::tresult getClassInfo(std::int32_t index, vst3::PClassInfo* info) override;
    vst3::tresult createInstance(const char* cid, const char* iid, void** obj) override;
    vst3::tresult getClassInfo2(std::int32_t index, vst3::PClassInfo2* info) override;
    vst3::tresult getClassInfoUnicode(std::int32_t index, vst3::PClassInfoW* info) override;
    vst3::tresult setHostContext(vst3::FUnknown*) override { return vst3::kResultOk; }

private:
    friend Counted;
    Factory() = default;
    ~Factory() = default;
};

// Sets the organ edition unless one is set: every way into the module does it first.
void choose_edition() noexcept;

}  // namespace tarnvik_vst
