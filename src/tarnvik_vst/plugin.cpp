#include "tarnvik_vst/plugin.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "tarnvik/live/hosted.hpp"
#include "tarnvik/platform/program_file.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_vst/params.hpp"
#include "tarnvik_vst/state.hpp"
#include "tarnvik_vst/texts.hpp"

namespace tarnvik_vst {

using namespace vst3;

namespace {

constexpr double LEAST_RATE = 8000.0;
constexpr double MOST_RATE = 768000.0;
constexpr std::uint32_t UNTOLD_RATE = 48000;
// A host's name is read to its first zero unit within its 128-unit field.
constexpr std::size_t NAME_UNITS = 128;

}  // namespace

HostRecord::~HostRecord() {
    if (handler != nullptr) handler->release();
}

FUnknown* Plugin::make(tarnvik::live::Seams seams) {
    return static_cast<plugin_tables::Component*>(new Plugin(std::move(seams)));
}

Plugin::Plugin(tarnvik::live::Seams seams) : seams_(std::move(seams)), kept_(std::make_shared<KeptRecord>()), host_(std::make_shared<HostRecord>()) {
    for (auto& pedal : pedals_) pedal.store(0.0, std::memory_order_relaxed);
    for (std::size_t i = 0; i < controls_.size(); ++i) controls_[i].store(CONTROLS[i].default_value, std::memory_order_relaxed);
}

// The audio side goes before the live state whose player made it.
Plugin::~Plugin() {
    pending_.reset();
    sound_.reset();
    kept_.reset();
    host_.reset();
}

// [section] the object

tresult Plugin::queryInterface(const char* iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    if (same_id(iid, FUnknown_iid) || same_id(iid, IPluginBase_iid) || same_id(iid, IComponent_iid)) {
        *obj = static_cast<IComponent*>(static_cast<plugin_tables::Component*>(this));
    } else if (same_id(iid, IAudioProcessor_iid)) {
        *obj = static_cast<IAudioProcessor*>(static_cast<plugin_tables::Processor*>(this));
    } else if (same_id(iid, IProcessContextRequirements_iid)) {
        *obj = static_cast<IProcessContextRequirements*>(static_cast<plugin_tables::Requirements*>(this));
    } else if (same_id(iid, IEditController_iid)) {
        *obj = static_cast<IEditController*>(static_cast<plugin_tables::Controller*>(this));
    } else if (same_id(iid, IMidiMapping_iid)) {
        *obj = static_cast<IMidiMapping*>(static_cast<plugin_tables::Mapping*>(this));
    } else {
        *obj = nullptr;
        return kNoInterface;
    }
    addRef();
    return kResultOk;
}

std::uint32_t Plugin::addRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint32_t Plugin::release() {
    const std::uint32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

tresult Plugin::initialize(FUnknown* context) {
    if (context == nullptr) return kResultOk;
    void* found = nullptr;
    if (context->queryInterface(IHostApplication_iid.data(), &found) != kResultOk || found == nullptr) return kResultOk;
    auto* application = static_cast<IHostApplication*>(found);
    char16 name[NAME_UNITS + 1] = {};
    const bool named = application->getName(name) == kResultOk;
    application->release();
    if (named) {
        std::string text = read_utf16(name, NAME_UNITS);
        std::lock_guard lock(host_name_lock_);
        host_name_ = std::move(text);
    }
    return kResultOk;
}

// Each step under its own lock; what goes is destroyed after its lock, and
// the handler's release (which may call back) with no lock held.
tresult Plugin::terminate() {
    std::unique_ptr<Sound> old_sound;
    {
        std::lock_guard lock(sound_lock_);
        old_sound = std::move(sound_);
    }
    old_sound.reset();
    std::optional<Kept> old_kept;
    {
        std::lock_guard lock(kept_->lock);
        old_kept = std::move(kept_->kept);
        kept_->kept.reset();
    }
    old_kept.reset();
    IComponentHandler* old_handler = nullptr;
    {
        std::lock_guard lock(host_->lock);
        old_handler = std::exchange(host_->handler, nullptr);
    }
    if (old_handler != nullptr) old_handler->release();
    return kResultOk;
}

// [section] component

std::int32_t Plugin::getBusCount(std::int32_t type, std::int32_t dir) {
    return (type == kAudio && dir == kOutput) || (type == kEvent && dir == kInput) ? 1 : 0;
}

tresult Plugin::getBusInfo(std::int32_t type, std::int32_t dir, std::int32_t index, BusInfo* bus) {
    if (bus == nullptr || index != 0) return kInvalidArgument;
    std::string_view name;
    std::int32_t channels = 0;
    if (type == kEvent && dir == kInput) {
        name = "MIDI in";
        channels = 16;
    } else if (type == kAudio && dir == kOutput) {
        name = "Output";
        channels = 2;
    } else {
        return kInvalidArgument;
    }
    std::memset(bus, 0, sizeof(*bus));
    bus->mediaType = type;
    bus->direction = dir;
    bus->channelCount = channels;
    put_utf16(bus->name, 128, name);
    bus->busType = kMain;
    bus->flags = BusInfo::kDefaultActive;
    return kResultOk;
}

tresult Plugin::setActive(TBool state) {
    if (state == 0) return kResultOk;
    return ensure() ? kResultOk : kResultFalse;
}

// [section] processor set-up

tresult Plugin::setBusArrangements(SpeakerArrangement*, std::int32_t num_ins, SpeakerArrangement* outputs,
                                   std::int32_t num_outs) {
    return num_ins == 0 && num_outs == 1 && outputs != nullptr && outputs[0] == kStereo ? kResultTrue : kResultFalse;
}

tresult Plugin::getBusArrangement(std::int32_t dir, std::int32_t index, SpeakerArrangement* arr) {
    if (dir != kOutput || index != 0 || arr == nullptr) return kInvalidArgument;
    *arr = kStereo;
    return kResultOk;
}

tresult Plugin::canProcessSampleSize(std::int32_t size) { return size == kSample32 ? kResultTrue : kResultFalse; }

std::uint32_t Plugin::getLatencySamples() {
    std::lock_guard lock(sound_lock_);
    if (!sound_) return 0;
    return tarnvik_core::numbers::saturate<std::uint32_t>(static_cast<double>(sound_->render.latency()));
}

tresult Plugin::setupProcessing(ProcessSetup* setup) {
    if (setup == nullptr) return kInvalidArgument;
    const double rate = setup->sampleRate;
    if (!(rate >= LEAST_RATE && rate <= MOST_RATE)) return kResultFalse;
    rate_.store(rate);
    largest_block_.store(static_cast<std::uint64_t>(std::max(setup->maxSamplesPerBlock, 0)));
    if (!ensure()) return kResultFalse;
    std::lock_guard lock(kept_->lock);
    if (kept_->kept) kept_->kept->hosted->host_said(host_said(kept_->kept->rate));
    return kResultOk;
}

// [section] own operations

std::string Plugin::host_said(std::uint32_t rate) {
    std::string name;
    {
        std::lock_guard lock(host_name_lock_);
        name = host_name_;
    }
    if (name.empty()) name = "a host that did not give its name";
    const std::uint64_t largest = largest_block_.load();
    if (largest != 0) return fmt::format("{}, {} Hz, largest block {}", name, rate, largest);
    return fmt::format("{}, {} Hz", name, rate);
}

// A live state for `rate` with the text applied; a text that does not load
// fails the whole build, and what was made goes (the host side first).
std::expected<tarnvik::live::hosted::Made, std::string> Plugin::build_hosted(std::uint32_t rate,
                                                                            const std::optional<std::string>& text) {
    auto made = tarnvik::live::hosted::Hosted::open(
        rate, tarnvik::live::hosted::data_home(tarnvik::platform::own_library_file()), seams_);
    if (!made || !text) return made;
    if (auto loaded = made->hosted->load(*text); !loaded) return std::unexpected(std::move(loaded.error()));
    return made;
}

std::expected<void, std::string> Plugin::ensure() {
    std::uint32_t rate = tarnvik_core::numbers::round_saturate<std::uint32_t>(rate_.load());
    if (rate == 0) rate = UNTOLD_RATE;
    std::optional<Kept> old_kept;  // dropped after the kept lock
    {
        std::lock_guard kept_lock(kept_->lock);
        if (kept_->kept && kept_->kept->rate == rate) return {};
        // The sound to build with: a text the host gave meanwhile, else the
        // sound of the live state being replaced (a new rate keeps it).
        std::optional<std::string> text;
        {
            std::lock_guard lock(pending_lock_);
            text = std::exchange(pending_, std::nullopt);
        }
        const bool was_pending = text.has_value();
        if (!text && kept_->kept) text = kept_->kept->hosted->piano();
        auto made = build_hosted(rate, text);
        if (!made) {
            // The project's sound stays pending for the next build rather than being lost.
            if (was_pending) {
                std::lock_guard lock(pending_lock_);
                if (!pending_) pending_ = std::move(text);
            }
            return std::unexpected(std::move(made.error()));
        }
        made->hosted->host_said(host_said(rate));
        const std::uint64_t told = told_of(made->hosted->piano());
        old_kept = std::move(kept_->kept);
        kept_->kept = Kept{std::move(made->hosted), told, rate};
        auto fresh = std::make_unique<Sound>(std::move(made->render));
        {
            std::lock_guard sound_lock(sound_lock_);
            std::swap(sound_, fresh);
        }
        // A live state made for a new rate plays new engines: they hear the kept controllers too.
        if (old_kept) controls_due_.store(true, std::memory_order_release);
        // The old audio side goes outside the sound lock, and before the player that made it.
        fresh.reset();
    }
    old_kept.reset();
    return {};
}

}  // namespace tarnvik_vst
