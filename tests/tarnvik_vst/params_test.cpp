// The ten host parameters: their list, values, texts and MIDI mapping, and the editor's "Piano edited".
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tarnvik_vst/in_process.hpp"

namespace tarnvik_vst {
namespace {

using namespace vst3;
using testing::InProcess;

using ParamsTest = InProcess;

// One expected parameter record. `steps`, `default_value` and `flags` are compared exactly with
// what getParameterInfo writes, and `default_value` is also the normalized value a fresh instance
// must report.
struct Row {
    ParamID id;
    std::string title;
    std::int32_t steps;
    double default_value;
    std::int32_t flags;
};

TEST_F(ParamsTest, TheTable) {
    // Ten parameters means the valid ids are 0 to 9, so 10 is the first index that must be
    // refused.
    EXPECT_EQ(controller->getParameterCount(), 10);
    const std::vector<Row> rows{
        {0, "Sustain pedal", 0, 0.0, 1},  {1, "Sostenuto pedal", 0, 0.0, 1}, {2, "Soft pedal", 0, 0.0, 1},
        {3, "All sound off", 1, 0.0, 16}, {4, "All notes off", 1, 0.0, 16},  {5, "Piano edited", 1, 0.0, 16},
        {6, "Pitch bend", 0, 0.5, 1},     {7, "Mod wheel", 0, 0.0, 1},       {8, "Expression", 0, 1.0, 1},
        {9, "Brightness", 0, 0.5, 1},
    };
    for (const Row& row : rows) {
        ParameterInfo info;
        // The record is filled with 0xAB bytes first. A field the plug-in leaves unwritten then
        // keeps that pattern and fails its comparison, where a zeroed record could have matched by
        // chance.
        std::memset(&info, 0xAB, sizeof(info));
        ASSERT_EQ(controller->getParameterInfo(static_cast<std::int32_t>(row.id), &info), kResultOk);
        EXPECT_EQ(info.id, row.id);
        EXPECT_EQ(vst3host::text_of(info.title, 128), row.title);
        EXPECT_EQ(vst3host::text_of(info.shortTitle, 128), row.title);
        // The unit text must be empty, so the plug-in has to write the zero unit itself.
        EXPECT_EQ(info.units[0], u'\0');
        EXPECT_EQ(info.stepCount, row.steps);
        EXPECT_EQ(info.defaultNormalizedValue, row.default_value);
        EXPECT_EQ(info.flags, row.flags);
        EXPECT_EQ(info.unitId, 0);
        // A fresh instance's stored value equals the advertised default, so the host's view and
        // the plug-in's start in agreement.
        EXPECT_EQ(controller->getParamNormalized(row.id), row.default_value) << "a fresh instance: " << row.title;
    }
    ParameterInfo info{};
    // One past the end, a negative index and a null destination all give kInvalidArgument, not
    // kResultFalse.
    EXPECT_EQ(controller->getParameterInfo(10, &info), kInvalidArgument);
    EXPECT_EQ(controller->getParameterInfo(-1, &info), kInvalidArgument);
    EXPECT_EQ(controller->getParameterInfo(0, nullptr), kInvalidArgument);
}

TEST_F(ParamsTest, StoringValues) {
    // Mod wheel (id 7) is held to the range: 1.5 is accepted but reads back as 1.0.
    EXPECT_EQ(controller->setParamNormalized(7, 1.5), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(7), 1.0) << "controllers are held to 0..1";
    EXPECT_EQ(controller->setParamNormalized(0, 1.5), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(0), 1.5) << "pedals keep what they are given";
    // NaN and infinity are refused with kResultFalse and change nothing: id 0 still reads 1.5 and
    // id 6 still reads its default 0.5.
    EXPECT_EQ(controller->setParamNormalized(0, std::numeric_limits<double>::quiet_NaN()), kResultFalse);
    EXPECT_EQ(controller->setParamNormalized(6, std::numeric_limits<double>::infinity()), kResultFalse);
    EXPECT_EQ(controller->getParamNormalized(0), 1.5);
    EXPECT_EQ(controller->getParamNormalized(6), 0.5);
    // Both action ids accept 1.0, yet id 3 reads 0.0 afterwards, so these ids keep no value.
    EXPECT_EQ(controller->setParamNormalized(3, 1.0), kResultOk);
    EXPECT_EQ(controller->setParamNormalized(4, 1.0), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(3), 0.0);
    // Piano edited given 7.0 reads back 1.0.
    EXPECT_EQ(controller->setParamNormalized(5, 7.0), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(5), 1.0);
    // An unknown id is refused on write and reads as 0.0.
    EXPECT_EQ(controller->setParamNormalized(10, 0.5), kInvalidArgument);
    EXPECT_EQ(controller->getParamNormalized(10), 0.0);
    // For Brightness the plain and normalized values are the same number in both directions: 0.25
    // stays 0.25.
    EXPECT_EQ(controller->normalizedParamToPlain(9, 0.25), 0.25);
    EXPECT_EQ(controller->plainParamToNormalized(9, 0.25), 0.25);
}

TEST_F(ParamsTest, ValuesAsText) {
    struct Case {
        ParamID id;
        double value;
        std::string text;
    };
    // Pitch bend 0.5 reads "+0", 0.0 reads "-8192", and 1.0 or more reads "+8191"; NaN reads as
    // the bottom, "-8192". On 0 to 127, 0.5 × 127 = 63.5 shows as "64", and a negative pedal value
    // shows "0".
    for (const Case& c : std::vector<Case>{{6, 0.5, "+0"}, {6, 0.0, "-8192"}, {6, 1.0, "+8191"}, {6, 7.0, "+8191"},
                                           {9, 0.5, "64"}, {0, 0.0, "0"}, {0, 1.0, "127"}, {2, -3.0, "0"},
                                           {6, std::numeric_limits<double>::quiet_NaN(), "-8192"}}) {
        char16 text[128];
        // The buffer is prefilled with 'x' so that stale units cannot pass for the expected text.
        std::fill(std::begin(text), std::end(text), u'x');
        ASSERT_EQ(controller->getParamStringByValue(c.id, c.value, text), kResultOk) << c.id;
        EXPECT_EQ(vst3host::text_of(text, 128), c.text) << c.id << " at " << c.value;
    }
    char16 text[128];
    // The stepped ids 3, 4 and 5 and the unknown id 10 have no value text, and a null buffer is
    // refused.
    for (ParamID id : {3u, 4u, 5u, 10u}) EXPECT_EQ(controller->getParamStringByValue(id, 0.5, text), kInvalidArgument);
    EXPECT_EQ(controller->getParamStringByValue(0, 0.5, nullptr), kInvalidArgument);
}

TEST_F(ParamsTest, TextAsValues) {
    struct Case {
        ParamID id;
        std::u16string text;
        std::optional<double> value;
    };
    // Surrounding whitespace is skipped: " 127 " reads as 127/127 = 1.0, and "\t300\n" exceeds 127
    // and is held to 1.0. Mod wheel and All sound off take no typed text even when it is a valid
    // number.
    for (const Case& c : std::vector<Case>{{0, u" 127 ", 1.0},
                                           {0, u"64", 64.0 / 127.0},
                                           {1, u"\t300\n", 1.0},
                                           {0, u"abc", std::nullopt},
                                           {0, u"nan", std::nullopt},
                                           {0, u"inf", std::nullopt},
                                           {0, u"", std::nullopt},
                                           {7, u"64", std::nullopt},
                                           {3, u"1", std::nullopt}}) {
        std::u16string typed = c.text;
        // The -5.0 sentinel shows whether a refused call wrote into the result anyway.
        double value = -5.0;
        const tresult answer = controller->getParamValueByString(c.id, typed.data(), &value);
        if (c.value) {
            EXPECT_EQ(answer, kResultOk);
            EXPECT_DOUBLE_EQ(value, *c.value);
        } else {
            EXPECT_EQ(answer, kInvalidArgument);
            EXPECT_EQ(value, -5.0) << "a refusal leaves the result alone";
        }
    }
    // A text without its zero unit is read no further than 4,096 units.
    std::u16string endless(5000, u'1');
    // The first 4,096 units are digits followed by a space, which alone would read as a number
    // held to 1.0. The expected refusal shows that text hitting the limit without its zero unit is
    // not parsed as that prefix.
    endless[4095] = u' ';
    endless.back() = u'x';
    double value = -5.0;
    EXPECT_EQ(controller->getParamValueByString(0, endless.data(), &value), kInvalidArgument);
    EXPECT_EQ(controller->getParamValueByString(0, nullptr, &value), kInvalidArgument);
}

TEST_F(ParamsTest, MidiMapping) {
    // Each pair is a controller number and the parameter it drives. Controller 129 maps to Pitch
    // bend (id 6), and Piano edited (id 5) has no controller.
    const std::vector<std::pair<CtrlNumber, ParamID>> mapped{{64, 0},  {66, 1}, {67, 2}, {120, 3}, {123, 4},
                                                             {129, 6}, {1, 7},  {11, 8}, {74, 9}};
    for (const auto& [cc, id] : mapped) {
        // The answer is the same on channels 0, 9 and 15.
        for (std::int16_t channel : {0, 9, 15}) {
            ParamID got = 99;
            EXPECT_EQ(mapping->getMidiControllerAssignment(0, channel, cc, &got), kResultOk) << cc;
            EXPECT_EQ(got, id) << cc;
        }
    }
    ParamID got = 99;
    // Bus 1, controller 7, controller 128 and a null destination are all answered kResultFalse.
    EXPECT_EQ(mapping->getMidiControllerAssignment(1, 0, 129, &got), kResultFalse);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 7, &got), kResultFalse);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 128, &got), kResultFalse);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 64, nullptr), kResultFalse);
    // No refusal writes the destination.
    EXPECT_EQ(got, 99u);
}

TEST_F(ParamsTest, PianoEditedTellsTheHost) {
    vst3host::Handler handler;
    ASSERT_EQ(controller->setComponentHandler(handler.first()), kResultOk);
    // The handler starts with one reference of its own, and the plug-in now holds a second.
    EXPECT_EQ(handler.references(), 2u);
    // Each call flips id 5 between 1 and 0. It tells the handler in this order: dirty, begin,
    // perform with the new value, end.
    plugin->piano_edited();
    EXPECT_EQ(controller->getParamNormalized(5), 1.0);
    plugin->piano_edited();
    EXPECT_EQ(controller->getParamNormalized(5), 0.0);
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"dirty 1", "begin 5", "perform 5 1", "end 5", "dirty 1",
                                                        "begin 5", "perform 5 0", "end 5"}));
    EXPECT_EQ(handler.references(), 2u) << "each notice gives its reference back";
    // Setting a null handler gives the plug-in's reference back.
    ASSERT_EQ(controller->setComponentHandler(nullptr), kResultOk);
    EXPECT_EQ(handler.references(), 1u);
    plugin->piano_edited();
    EXPECT_EQ(controller->getParamNormalized(5), 1.0) << "without a handler it still flips";
}

// A handler whose release calls back into the plug-in finds no lock held.
TEST_F(ParamsTest, AHandlerReleaseMayCallBack) {
    vst3host::Handler first;
    vst3host::Handler second;
    bool called_back = false;
    // This runs when the plug-in releases `first` at 402. The flag limits it to one run, and from
    // there it re-enters setComponentHandler and getParamNormalized.
    first.on_release = [&] {
        if (called_back) return;
        called_back = true;
        controller->setComponentHandler(second.first());
        controller->getParamNormalized(5);
    };
    ASSERT_EQ(controller->setComponentHandler(first.first()), kResultOk);
    ASSERT_EQ(controller->setComponentHandler(nullptr), kResultOk);
    EXPECT_TRUE(called_back);
    // `second` ends with two references. So the null set at 402 was stored before `first` was
    // released, and the handler installed from inside that release stands.
    EXPECT_EQ(second.references(), 2u);
    // Terminate drops the controller's handler as well.
    component->terminate();
    EXPECT_EQ(second.references(), 1u) << "terminate lets the handler go";
}

}  // namespace
}  // namespace tarnvik_vst
