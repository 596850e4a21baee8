#pragma once
// The plug-in's one object: component, audio processor and its own edit
// controller at once, five interface tables on one count.
//
//   host UI thread ─► set-up, parameters, state ─► kept lock ─► the live state (Hosted)
//                                   └─► ensure(): build for the host's rate ─► swap under the sound lock
//   host audio thread ─► process() ─► sound lock ─► the audio side (HostRender) ─► the host's buffers
//
// Locks: kept (the live state), pending (a state text waiting for the live
// state), sound (the audio side), host-name and host
// (the component handler and "Piano edited"). A thread holding the kept lock
// may take one of the others; those are never held together; the audio
// thread takes only the sound lock, and others hold it only for a pointer swap
// or a latency read. No lock is held while calling into the host, and nothing
// is freed under the sound lock: what a swap takes out is destroyed after it.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik/live/hosted.hpp"
#include "tarnvik/plugin.hpp"
#include "tarnvik/player/host_render.hpp"
#include "tarnvik_vst/vst3/controller.hpp"
#include "tarnvik_vst/vst3/processor.hpp"

namespace tarnvik_vst {

// The live state of one instance, with the rate it was built for.
struct Kept {
    std::unique_ptr<tarnvik::live::hosted::Hosted> hosted;
    std::uint64_t told = 0;  // the hash of the last state text seen (none is read yet: 0)
    std::uint32_t rate = 0;
};
// Shared with the editor's views.
struct KeptRecord {
    std::mutex lock;
    std::optional<Kept> kept;
};

inline constexpr std::size_t SCRATCH_FRAMES = 8192;

// The audio side: the host render and the scratch the block goes through
// when the host gives fewer than two channels.
struct Sound {
    explicit Sound(tarnvik::player::HostRender made)
        : render(std::move(made)), left(new float[SCRATCH_FRAMES]()), right(new float[SCRATCH_FRAMES]()) {}
    tarnvik::player::HostRender render;
    std::unique_ptr<float[]> left, right;
    double tempo = 0.0;  // the last host tempo passed on; 0 at first
};

// The component handler and "Piano edited", shared with the editor's views.
struct HostRecord {
    std::mutex lock;
    vst3::IComponentHandler* handler = nullptr;  // one counted reference, or none
    double edited = 0.0;
    ~HostRecord();
};

// The editor saw the sound change: flips "Piano edited" and tells the host
// (setDirty when it offers it, then begin, perform and end for the marker).
void tell_piano_edited(HostRecord& host);

namespace plugin_tables {
// One base per table. The component's and the controller's state calls have
// the same signature: each table sends them on under its own name.
class Component : public vst3::IComponent {
public:
    vst3::tresult setState(vst3::IBStream* state) final { return component_set_state(state); }
    vst3::tresult getState(vst3::IBStream* state) final { return component_get_state(state); }
    virtual vst3::tresult component_set_state(vst3::IBStream* state) = 0;
    virtual vst3::tresult component_get_state(vst3::IBStream* state) = 0;
};
class Processor : public vst3::IAudioProcessor {};
class Requirements : public vst3::IProcessContextRequirements {};
class Controller : public vst3::IEditController {
public:
    vst3::tresult setState(vst3::IBStream*) final { return vst3::kResultOk; }
    vst3::tresult getState(vst3::IBStream*) final { return vst3::kResultOk; }
};
class Mapping : public vst3::IMidiMapping {};
}  // namespace plugin_tables

class Plugin final : public plugin_tables::Component,
                     public plugin_tables::Processor,
                     public plugin_tables::Requirements,
                     public plugin_tables::Controller,
                     public plugin_tables::Mapping {
public:
    // A new object with its start values and one reference; its live states
    // are built with `seams` (checks stand in for the engines there).
    static vst3::FUnknown* make(tarnvik::live::Seams seams = {});

    // [section] the object
    vst3::tresult queryInterface(const char* iid, void** obj) override;
    std::uint32_t addRef() override;
    std::uint32_t release() override;
    vst3::tresult initialize(vst3::FUnknown* context) override;
    vst3::tresult terminate() override;

    // [section] component (plugin.cpp)
    vst3::tresult getControllerClassId(char*) override { return vst3::kNotImplemented; }
    vst3::tresult setIoMode(std::int32_t) override { return vst3::kResultOk; }
    std::int32_t getBusCount(std::int32_t type, std::int32_t dir) override;
    vst3::tresult getBusInfo(std::int32_t type, std::int32_t dir, std::int32_t index, vst3::BusInfo* bus) override;
    vst3::tresult getRoutingInfo(vst3::RoutingInfo*, vst3::RoutingInfo*) override { return vst3::kNotImplemented; }
    vst3::tresult activateBus(std::int32_t, std::int32_t, std::int32_t, vst3::TBool) override { return vst3::kResultOk; }
    vst3::tresult setActive(vst3::TBool state) override;
    // The state text (state.cpp): setState checks and applies it, or keeps it
    // pending while there is no live state; getState writes the live state's.
    vst3::tresult component_set_state(vst3::IBStream* stream) override;
    vst3::tresult component_get_state(vst3::IBStream* stream) override;

    // [section] processor (plugin.cpp; process in process.cpp)
    vst3::tresult setBusArrangements(vst3::SpeakerArrangement* inputs, std::int32_t num_ins,
                                     vst3::SpeakerArrangement* outputs, std::int32_t num_outs) override;
    vst3::tresult getBusArrangement(std::int32_t dir, std::int32_t index, vst3::SpeakerArrangement* arr) override;
    vst3::tresult canProcessSampleSize(std::int32_t size) override;
    std::uint32_t getLatencySamples() override;
    vst3::tresult setupProcessing(vst3::ProcessSetup* setup) override;
    vst3::tresult setProcessing(vst3::TBool) override { return vst3::kResultOk; }
    vst3::tresult process(vst3::ProcessData* data) override;
    std::uint32_t getTailSamples() override { return vst3::kInfiniteTail; }
    std::uint32_t getProcessContextRequirements() override { return vst3::IProcessContextRequirements::kNeedTempo; }

    // [section] controller (controller.cpp)
    // The component's state text as the host hands it to the controller: the
    // kept controllers' values from it, so that the host's strip reads what
    // the sound plays (state.cpp); a text setState refuses changes nothing.
    vst3::tresult setComponentState(vst3::IBStream* stream) override;
    std::int32_t getParameterCount() override;
    vst3::tresult getParameterInfo(std::int32_t index, vst3::ParameterInfo* info) override;
    vst3::tresult getParamStringByValue(vst3::ParamID id, vst3::ParamValue value, vst3::char16* string) override;
    vst3::tresult getParamValueByString(vst3::ParamID id, vst3::char16* string, vst3::ParamValue* value) override;
    vst3::ParamValue normalizedParamToPlain(vst3::ParamID, vst3::ParamValue value) override { return value; }
    vst3::ParamValue plainParamToNormalized(vst3::ParamID, vst3::ParamValue value) override { return value; }
    vst3::ParamValue getParamNormalized(vst3::ParamID id) override;
    vst3::tresult setParamNormalized(vst3::ParamID id, vst3::ParamValue value) override;
    vst3::tresult setComponentHandler(vst3::IComponentHandler* handler) override;
    vst3::IPlugView* createView(const char* name) override;  // view.cpp
    vst3::tresult getMidiControllerAssignment(std::int32_t bus, std::int16_t channel, vst3::CtrlNumber cc,
                                              vst3::ParamID* id) override;

    // [section] own operations
    // Builds the live state for the host's rate unless it is built for it.
    std::expected<void, std::string> ensure();
    // The output label: "{name}, {rate} Hz[, largest block {n}]".
    std::string host_said(std::uint32_t rate);
    // The editor saw the sound change: flips "Piano edited" and tells the host.
    void piano_edited();
    // The live state's record, which the editor's views share.
    std::shared_ptr<KeptRecord> kept_record() const { return kept_; }
    // The object behind the component pointer `make` gave.
    static Plugin* of(vst3::FUnknown* made) {
        return static_cast<Plugin*>(static_cast<plugin_tables::Component*>(static_cast<vst3::IComponent*>(made)));
    }

private:
    explicit Plugin(tarnvik::live::Seams seams);
    ~Plugin();

    std::expected<tarnvik::live::hosted::Made, std::string> build_hosted(std::uint32_t rate,
                                                                        const std::optional<std::string>& text);
    // The host's block: events and points into the audio side (process.cpp).
    void schedule_block(Sound& sound, const vst3::ProcessData& data, std::size_t frames);
    // The kept controllers' values away from their start values, for the state text (state.cpp).
    std::vector<tarnvik::plugin::KeptControl> controls_to_keep() const;
    // The kept controllers' values from a state text (start values where it
    // has none), due at the sound at the next block.
    void restore_controls(std::string_view text);

    std::atomic<std::uint32_t> count_{1};
    const tarnvik::live::Seams seams_;
    // A state text the host gave while there was no live state; the next build
    // takes it. Taken only inside the kept lock.
    std::mutex pending_lock_;
    std::optional<std::string> pending_;
    std::shared_ptr<KeptRecord> kept_;
    std::shared_ptr<HostRecord> host_;
    std::mutex sound_lock_;
    std::unique_ptr<Sound> sound_;
    std::mutex host_name_lock_;
    std::string host_name_;
    std::atomic<double> rate_{0.0};                // the last accepted setupProcessing's rate
    std::atomic<std::uint64_t> largest_block_{0};  // its largest block, 0 when not told
    std::array<std::atomic<double>, 3> pedals_;    // ids 0-2; audio and UI threads write, UI reads
    std::array<std::atomic<double>, 4> controls_;  // ids 6-9
    // The kept controllers' values are due at the sound: setState and a new
    // audio side set it, the audio thread takes it at the start of a block.
    std::atomic<bool> controls_due_{false};
};

}  // namespace tarnvik_vst
