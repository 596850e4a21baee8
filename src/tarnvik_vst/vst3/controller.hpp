/*
 * Declares the edit-controller side: IEditController, which extends IPluginBase with state,
 * parameter listing, value conversion and view creation; the two handler interfaces it is given;
 * and IMidiMapping. Each interface is an abstract class without data, so its slots follow
 * declaration order after its base's. ParameterInfo's layout is checked by static_asserts.
 * IComponentHandler2 extends FUnknown directly, so its slots start at 3 just like
 * IComponentHandler's, and it is reached through its own identifier rather than as a longer table.
 */
#pragma once
// The edit controller: the parameters a host lists, automates and maps MIDI
// controllers onto, and the host's handler that hears of edits.
#include <cstddef>
#include <cstdint>

#include "tarnvik_vst/vst3/component.hpp"

namespace tarnvik_vst::vst3 {

// A forward declaration is enough because createView only returns a pointer to it.
class IPlugView;  // the editor's interface, declared with the editor

struct ParameterInfo {
    // These are bit values meant to be combined. The two highest, 1 << 15 = 32768 and 1 << 16 =
    // 65536, still fit the signed 32-bit flags field.
    enum ParameterFlags : std::int32_t {
        kNoFlags = 0, kCanAutomate = 1, kIsReadOnly = 2, kIsWrapAround = 4, kIsList = 8, kIsHidden = 16,
        kIsProgramChange = 1 << 15, kIsBypass = 1 << 16,
    };
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    std::int32_t stepCount;
    ParamValue defaultNormalizedValue;
    std::int32_t unitId;
    std::int32_t flags;
};
// The double defaultNormalizedValue gives the record 8-byte alignment. id (4 bytes) and three
// 256-byte strings reach 772, and stepCount ends at 776, already a multiple of 8, so the double
// starts there with no padding. unitId and flags bring the total to 792.
static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8);
static_assert(offsetof(ParameterInfo, title) == 4 && offsetof(ParameterInfo, shortTitle) == 260 &&
              offsetof(ParameterInfo, units) == 516 && offsetof(ParameterInfo, stepCount) == 772 &&
              offsetof(ParameterInfo, defaultNormalizedValue) == 776 && offsetof(ParameterInfo, unitId) == 784 &&
              offsetof(ParameterInfo, flags) == 788);

class IComponentHandler : public FUnknown {
public:
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue value_normalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(std::int32_t flags) = 0;
};
inline constexpr Tuid IComponentHandler_iid = tuid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);

class IComponentHandler2 : public FUnknown {
public:
    virtual tresult setDirty(TBool state) = 0;
    virtual tresult requestOpenEditor(const char* name) = 0;
    virtual tresult startGroupEdit() = 0;
    virtual tresult finishGroupEdit() = 0;
};
inline constexpr Tuid IComponentHandler2_iid = tuid(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);

// Slots continue after IPluginBase's 3 and 4: setComponentState is slot 5 and createView is slot
// 17, so the declaration order is part of the binary contract.
class IEditController : public IPluginBase {
public:
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual std::int32_t getParameterCount() = 0;
    virtual tresult getParameterInfo(std::int32_t param_index, ParameterInfo* info) = 0;
    virtual tresult getParamStringByValue(ParamID id, ParamValue value_normalized, char16* string) = 0;
    virtual tresult getParamValueByString(ParamID id, char16* string, ParamValue* value_normalized) = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue value_normalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plain_value) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    virtual IPlugView* createView(const char* name) = 0;
};
inline constexpr Tuid IEditController_iid = tuid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);

// Controller numbers beyond the 128 of MIDI.
inline constexpr CtrlNumber kAfterTouch = 128;
inline constexpr CtrlNumber kPitchBend = 129;

class IMidiMapping : public FUnknown {
public:
    virtual tresult getMidiControllerAssignment(std::int32_t bus_index, std::int16_t channel, CtrlNumber midi_cc,
                                                ParamID* id) = 0;
};
inline constexpr Tuid IMidiMapping_iid = tuid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);

}  // namespace tarnvik_vst::vst3
