// The plug-in as its own edit controller: the ten parameters, their texts,
// the MIDI controllers mapped onto them, the host's handler and the
// "Piano edited" notice.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "tarnvik_vst/params.hpp"
#include "tarnvik_vst/plugin.hpp"
#include "tarnvik_vst/texts.hpp"

namespace tarnvik_vst {

using namespace vst3;

namespace {

// A typed value is read to its zero unit, never further than this.
constexpr std::size_t TYPED_UNITS_MOST = 4096;

}  // namespace

std::int32_t Plugin::getParameterCount() { return PARAMETER_COUNT; }

// Index and id are the same number: index 7 gives the Mod wheel row (CONTROLS[1]), reported with
// id 7.
tresult Plugin::getParameterInfo(std::int32_t index, ParameterInfo* info) {
    if (info == nullptr || index < 0 || index >= PARAMETER_COUNT) return kInvalidArgument;
    const ParameterRow row = parameter_row(static_cast<ParamID>(index));
    // Zeroing first leaves every field that is not set below at zero.
    std::memset(info, 0, sizeof(*info));
    info->id = static_cast<ParamID>(index);
    // Both titles come from the same row text, each written into a 128-unit field.
    put_utf16(info->title, 128, row.title);
    put_utf16(info->shortTitle, 128, row.title);
    info->stepCount = row.steps;
    info->defaultNormalizedValue = row.default_value;
    info->unitId = 0;
    info->flags = row.flags;
    return kResultOk;
}

tresult Plugin::getParamStringByValue(ParamID id, ParamValue value, char16* string) {
    if (string == nullptr) return kInvalidArgument;
    const std::optional<std::string> text = value_text(id, value);
    // Ids 3-5 and unknown ids have no text, and the host gets kInvalidArgument for them.
    if (!text) return kInvalidArgument;
    put_utf16(string, 128, *text);
    return kResultOk;
}

tresult Plugin::getParamValueByString(ParamID id, char16* string, ParamValue* value) {
    // Only the pedals (ids 0-2) take typed values; any other id is refused before the text is
    // read.
    if (string == nullptr || value == nullptr || id >= FIRST_OFF) return kInvalidArgument;
    const std::optional<double> read = value_of_text(id, read_utf16(string, TYPED_UNITS_MOST));
    if (!read) return kInvalidArgument;
    *value = *read;
    return kResultOk;
}

ParamValue Plugin::getParamNormalized(ParamID id) {
    // Pedals and controls are read from their atomics without taking a lock.
    if (id < FIRST_OFF) return pedals_[id].load(std::memory_order_relaxed);
    // The marker is read under the host lock because tell_piano_edited flips it under that same
    // lock.
    if (id == EDITED) {
        std::lock_guard lock(host_->lock);
        return host_->edited;
    }
    if (id >= FIRST_CONTROL && id < static_cast<ParamID>(PARAMETER_COUNT))
        return controls_[id - FIRST_CONTROL].load(std::memory_order_relaxed);
    // Ids 3 and 4 keep no value, so they read 0, the same as unknown ids.
    return 0.0;
}

// A value that is not finite would be stored and handed back to the host: refused.
tresult Plugin::setParamNormalized(ParamID id, ParamValue value) {
    // An unknown id gives kInvalidArgument, while a non-finite value for a known id gives
    // kResultFalse.
    if (id >= static_cast<ParamID>(PARAMETER_COUNT)) return kInvalidArgument;
    if (!std::isfinite(value)) return kResultFalse;
    if (id < FIRST_OFF) {
        pedals_[id].store(value, std::memory_order_relaxed);
    } else if (id == EDITED) {
        std::lock_guard lock(host_->lock);
        // The marker and the controls are clamped to 0..1, so 1.4 is stored as 1.0.
        host_->edited = std::clamp(value, 0.0, 1.0);
    } else if (id >= FIRST_CONTROL) {
        controls_[id - FIRST_CONTROL].store(std::clamp(value, 0.0, 1.0), std::memory_order_relaxed);
    }
    // Ids 3 and 4 match no branch: they are accepted and nothing is stored.
    return kResultOk;
}

// The replaced handler is released after the host lock: its release may call back.
tresult Plugin::setComponentHandler(IComponentHandler* handler) {
    // The new handler is counted before it is stored, so the record holds its own reference to it;
    // a null handler just clears the field.
    if (handler != nullptr) handler->addRef();
    IComponentHandler* old = nullptr;
    {
        std::lock_guard lock(host_->lock);
        old = std::exchange(host_->handler, handler);
    }
    if (old != nullptr) old->release();
    return kResultOk;
}

// The channel is ignored, so a controller maps to the same parameter on every channel of bus 0.
tresult Plugin::getMidiControllerAssignment(std::int32_t bus, std::int16_t, CtrlNumber cc, ParamID* id) {
    if (id == nullptr) return kResultFalse;
    const std::optional<ParamID> mapped = mapped_parameter(bus, cc);
    if (!mapped) return kResultFalse;
    *id = *mapped;
    return kResultOk;
}

void Plugin::piano_edited() { tell_piano_edited(*host_); }

void tell_piano_edited(HostRecord& host) {
    double now = 0.0;
    IComponentHandler* handler = nullptr;
    {
        std::lock_guard lock(host.lock);
        // Each call toggles between 0 and 1, so every edit sends a value that differs from the
        // last one.
        host.edited = host.edited < 0.5 ? 1.0 : 0.0;
        now = host.edited;
        handler = host.handler;
        // The extra reference keeps the handler alive after the lock is released, even if
        // setComponentHandler or terminate replaces it in the meantime.
        if (handler != nullptr) handler->addRef();
    }
    if (handler == nullptr) return;
    void* found = nullptr;
    // setDirty is sent only when the handler also offers IComponentHandler2, and the reference
    // that queryInterface added is released right after.
    if (handler->queryInterface(IComponentHandler2_iid.data(), &found) == kResultOk && found != nullptr) {
        auto* second = static_cast<IComponentHandler2*>(found);
        second->setDirty(1);
        second->release();
    }
    // Begin, perform and end report the new marker value to the host as one edit.
    handler->beginEdit(EDITED);
    handler->performEdit(EDITED, now);
    handler->endEdit(EDITED);
    handler->release();
}

}  // namespace tarnvik_vst
