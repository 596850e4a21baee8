// The module's exports and its factory, through the test host.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "tarnvik_vst/plugin_host.hpp"
#include "tarnvik_vst/vst3/factory.hpp"

namespace tarnvik_vst {
namespace {

using namespace vst3;
using testing::PluginHost;

using FactoryTest = PluginHost;

// Saved projects name the instrument by these bytes: they never change.
TEST_F(FactoryTest, TheClassIdIsPinned) {
    PClassInfo info{};
    ASSERT_EQ(module->factory()->getClassInfo(0, &info), kResultOk);
    // The class id is 16 bytes with no terminator, so it is compared as a 16-character string.
    EXPECT_EQ(std::string(info.cid, 16), "BellowynMirelund");
    EXPECT_STREQ(info.name, "Bellowyn");
    EXPECT_STREQ(info.category, "Audio Module Class");
    EXPECT_EQ(info.cardinality, kManyInstances);
}

TEST_F(FactoryTest, ClassInfoRefusesOtherIndexesAndMissingRecords) {
    IPluginFactory* factory = module->factory();
    PClassInfo info{};
    // Only index 0 exists: a negative index and any index above 0 are refused.
    for (std::int32_t index : {1, -1, 7}) EXPECT_EQ(factory->getClassInfo(index, &info), kInvalidArgument) << index;
    EXPECT_EQ(factory->getClassInfo(0, nullptr), kInvalidArgument);
    EXPECT_EQ(factory->getFactoryInfo(nullptr), kInvalidArgument);
    EXPECT_EQ(factory->countClasses(), 1);
}

// Every text is zero-ended inside its field and the rest of the record is cleared.
TEST_F(FactoryTest, TextsAreZeroEndedWithinTheirFields) {
    void* obj = nullptr;
    ASSERT_EQ(module->factory()->queryInterface(IPluginFactory3_iid.data(), &obj), kResultOk);
    auto* third = static_cast<IPluginFactory3*>(obj);
    PFactoryInfo about;
    // Filled with 0xFF so that any byte the call leaves unwritten stays nonzero; the last-byte
    // checks then catch a missing terminator.
    std::memset(&about, 0xFF, sizeof(about));
    ASSERT_EQ(third->getFactoryInfo(&about), kResultOk);
    EXPECT_STREQ(about.vendor, "Mirelund");
    // The flags are exactly kUnicode, with nothing else set.
    EXPECT_EQ(about.flags, PFactoryInfo::kUnicode);
    EXPECT_EQ(about.email[sizeof(about.email) - 1], '\0');
    EXPECT_EQ(about.url[sizeof(about.url) - 1], '\0');

    PClassInfo2 two;
    std::memset(&two, 0xFF, sizeof(two));
    ASSERT_EQ(third->getClassInfo2(0, &two), kResultOk);
    EXPECT_STREQ(two.subCategories, "Instrument|Synth");
    EXPECT_STREQ(two.vendor, "Mirelund");
    EXPECT_STREQ(two.version, "1.0.0");
    EXPECT_STREQ(two.sdkVersion, "VST 3.8.0");
    EXPECT_EQ(two.classFlags, 0u);
    EXPECT_EQ(two.name[sizeof(two.name) - 1], '\0');
    EXPECT_EQ(two.sdkVersion[sizeof(two.sdkVersion) - 1], '\0');

    PClassInfoW wide;
    std::memset(&wide, 0xFF, sizeof(wide));
    ASSERT_EQ(third->getClassInfoUnicode(0, &wide), kResultOk);
    // text_of reads the UTF-16 field, at most 64 units.
    EXPECT_EQ(vst3host::text_of(wide.name, 64), "Bellowyn");
    EXPECT_EQ(vst3host::text_of(wide.vendor, 64), "Mirelund");
    EXPECT_EQ(vst3host::text_of(wide.sdkVersion, 64), "VST 3.8.0");
    EXPECT_STREQ(wide.category, "Audio Module Class");
    // The version's last unit is zero even though its text isn't checked here.
    EXPECT_EQ(wide.version[63], u'\0');
    EXPECT_EQ(third->getClassInfoUnicode(1, &wide), kInvalidArgument);
    EXPECT_EQ(third->setHostContext(&host), kResultOk);
    // Gives back the reference the query added.
    third->release();
}

TEST_F(FactoryTest, TheThirdTableIsItsOwnPointerOnTheSameCount) {
    IPluginFactory* factory = module->factory();
    void* second = nullptr;
    void* third = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory2_iid.data(), &second), kResultOk);
    ASSERT_EQ(factory->queryInterface(IPluginFactory3_iid.data(), &third), kResultOk);
    // The third table has its own address, apart from both the factory's and the second's.
    EXPECT_NE(third, static_cast<void*>(factory));
    EXPECT_NE(second, third);
    EXPECT_EQ(static_cast<IPluginFactory3*>(third)->countClasses(), 1);
    // The 4 counts the module's reference, the two queries and this addRef; release brings it back
    // to 3.
    EXPECT_EQ(static_cast<IPluginFactory*>(third)->addRef(), 4u);  // the module's, two asked, this one
    EXPECT_EQ(static_cast<IPluginFactory*>(third)->release(), 3u);
    // Both query references go back, leaving the module's one.
    static_cast<IPluginFactory2*>(second)->release();
    static_cast<IPluginFactory3*>(third)->release();
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->queryInterface(IComponent_iid.data(), &none), kNoInterface);
    EXPECT_EQ(none, nullptr);
}

TEST_F(FactoryTest, EachCallMakesAFactoryOfItsOwn) {
    // another_factory makes a new factory; releasing it to 0 leaves the module's own factory
    // working, as the next call shows.
    IPluginFactory* other = module->another_factory();
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, module->factory());
    EXPECT_EQ(other->release(), 0u);
    PClassInfo info{};
    EXPECT_EQ(module->factory()->getClassInfo(0, &info), kResultOk);
    EXPECT_STREQ(info.name, "Bellowyn");
}

TEST_F(FactoryTest, CreateInstanceChecksTheClassAndTheInterface) {
    IPluginFactory* factory = module->factory();
    PClassInfo info{};
    ASSERT_EQ(factory->getClassInfo(0, &info), kResultOk);
    void* obj = nullptr;
    const Tuid wrong = tuid(1, 2, 3, 4);
    // A wrong or null class id, a null interface id and a null out pointer are each refused as
    // invalid arguments.
    EXPECT_EQ(factory->createInstance(wrong.data(), IComponent_iid.data(), &obj), kInvalidArgument);
    EXPECT_EQ(factory->createInstance(nullptr, IComponent_iid.data(), &obj), kInvalidArgument);
    EXPECT_EQ(factory->createInstance(info.cid, nullptr, &obj), kInvalidArgument);
    EXPECT_EQ(factory->createInstance(info.cid, IComponent_iid.data(), nullptr), kInvalidArgument);

    ASSERT_EQ(factory->createInstance(info.cid, IComponent_iid.data(), &obj), kResultOk);
    auto* component = static_cast<IComponent*>(obj);
    // addRef giving 2 shows that createInstance handed the host the one reference; the second
    // release then frees the component.
    EXPECT_EQ(component->addRef(), 2u);  // the host holds the only reference
    EXPECT_EQ(component->release(), 1u);
    EXPECT_EQ(component->release(), 0u);

    // An interface the object lacks: nothing stays alive (the sanitizer build's leak check sees it).
    const Tuid connection_point = tuid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
    // Preset to non-null so the check shows that a refused interface writes nullptr.
    obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->createInstance(info.cid, connection_point.data(), &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
}

TEST_F(FactoryTest, EntryAndExitMayComeMoreThanOnce) {
    // The exports are looked up by name and cast to the entry and exit signatures.
    auto* entry = reinterpret_cast<bool (*)(void*)>(module->symbol("ModuleEntry"));
    auto* exit = reinterpret_cast<bool (*)()>(module->symbol("ModuleExit"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(exit, nullptr);
    // Each call succeeds even though entry and exit are repeated rather than paired.
    EXPECT_TRUE(entry(nullptr));
    EXPECT_TRUE(entry(nullptr));
    EXPECT_TRUE(exit());
    EXPECT_TRUE(exit());
}

// Loading and unloading again and again, with an instance each time, leaks
// nothing (the sanitizer build's leak check) and finds the module whole.
TEST(FactoryLoads, TwentyLoadsAndUnloads) {
    for (int i = 0; i < 20; ++i) {
        auto module = vst3host::Module::load(testing::built_module());
        ASSERT_TRUE(module) << module.error();
        // instance is declared after module, so at the end of each iteration it is destroyed first
        // and the module unloads only after it.
        auto instance = vst3host::instantiate((*module)->factory());
        ASSERT_TRUE(instance) << instance.error();
    }
}

// The module shows a host its three entry points and nothing else.
TEST(FactoryExports, ExactlyTheThreeEntryPoints) {
    // nm -D --defined-only lists the dynamic symbols the module defines; the path is quoted so
    // that spaces in it survive the shell.
    const std::string command = "nm -D --defined-only '" + testing::built_module().string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // The name is what follows the last space; with no space, rfind gives npos and npos + 1
        // wraps to 0, which keeps the whole line.
        names.insert(text.substr(text.rfind(' ') + 1));
    }
    // pclose gives nm's exit status, and 0 means it listed the module.
    ASSERT_EQ(pclose(pipe), 0);
    // The sets are compared for equality, so an extra export fails as surely as a missing one.
    EXPECT_EQ(names, (std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}));
}

}  // namespace
}  // namespace tarnvik_vst
