/*
 * Loads a VST3 module from its bundle, makes the first class its factory lists, and surrounds it
 * with fake host objects. Module resolves the module's three entry points and holds the factory;
 * instantiate asks that factory for class 0 and queries the component for its other interfaces.
 * The fakes either record what the plug-in calls or serve data to it, and each answers
 * queryInterface with a counted reference. Switches such as refuse_name, fail_after and unreadable
 * let a check make a call fail. Block ties two output channels, a process context, its events and
 * its parameter changes into one ProcessData that is rebuilt on every ready().
 */
#include "vst3host/host.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vst3host {

namespace fs = std::filesystem;
using namespace tarnvik_vst::vst3;

namespace {

// Answers FUnknown and `own` with `self`; anything else with null.
tresult host_answer(const char* iid, void** obj, const Tuid& own, FUnknown* self) {
    // A null out-pointer is refused before anything is written.
    if (obj == nullptr) return kInvalidArgument;
    if (same_id(iid, FUnknown_iid) || same_id(iid, own)) {
        // The reference handed out belongs to the caller.
        self->addRef();
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

}  // namespace

fs::path module_file(const fs::path& bundle) {
    std::error_code error;
    // A path that is not a directory, or cannot be examined, is used as the module file itself.
    if (!fs::is_directory(bundle, error)) return bundle;
    // The module is named after the bundle: "Gain.vst3" leads to
    // "Gain.vst3/Contents/x86_64-linux/Gain.so".
    const std::string name = bundle.filename().replace_extension().string();
    return bundle / "Contents" / "x86_64-linux" / (name + ".so");
}

std::expected<std::unique_ptr<Module>, std::string> Module::load(const fs::path& bundle) {
    const fs::path file = module_file(bundle);
    std::unique_ptr<Module> module(new Module());
    // RTLD_LOCAL keeps the module's symbols out of the global namespace, where they could be bound
    // by modules loaded later.
    module->handle_ = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module->handle_ == nullptr) return std::unexpected(fmt::format("{}: {}", file.string(), dlerror()));
    auto* entry = reinterpret_cast<bool (*)(void*)>(dlsym(module->handle_, "ModuleEntry"));
    module->exit_ = reinterpret_cast<bool (*)()>(dlsym(module->handle_, "ModuleExit"));
    auto* get = reinterpret_cast<IPluginFactory* (*)()>(dlsym(module->handle_, "GetPluginFactory"));
    // All three entry points are required. The handle is closed here and cleared, so the
    // destructor does not close it again.
    if (entry == nullptr || module->exit_ == nullptr || get == nullptr) {
        dlclose(std::exchange(module->handle_, nullptr));
        return std::unexpected(fmt::format("{}: the module lacks an entry point", file.string()));
    }
    if (!entry(module->handle_)) {
        // ModuleExit is not called after a failed ModuleEntry; the destructor still closes the
        // handle.
        module->exit_ = nullptr;
        return std::unexpected(fmt::format("{}: ModuleEntry failed", file.string()));
    }
    module->factory_ = get();
    // Without a factory, the Module returned with the error runs ModuleExit and closes the handle
    // when it is destroyed.
    if (module->factory_ == nullptr) return std::unexpected(fmt::format("{}: no factory", file.string()));
    return module;
}

Module::~Module() {
    // The factory is released first, then ModuleExit runs, and only then is the library unloaded,
    // since no plug-in code can run after dlclose.
    if (factory_ != nullptr) factory_->release();
    if (exit_ != nullptr) exit_();
    if (handle_ != nullptr) dlclose(handle_);
}

IPluginFactory* Module::another_factory() const {
    // GetPluginFactory is called again, so a check can compare what a second call returns with the
    // factory held.
    auto* get = reinterpret_cast<IPluginFactory* (*)()>(dlsym(handle_, "GetPluginFactory"));
    return get != nullptr ? get() : nullptr;
}

void* Module::symbol(const char* name) const { return dlsym(handle_, name); }

// [section] fakes

tresult HostApplication::queryInterface(const char* iid, void** obj) {
    return host_answer(iid, obj, IHostApplication_iid, this);
}

tresult HostApplication::getName(char16* name) {
    // When refused, the buffer is left untouched.
    if (refuse_name) return kResultFalse;
    // The buffer is taken to hold 128 units and is zeroed first, so a shorter name is terminated.
    // A name of 128 units or more is cut to 128 with no terminator.
    std::fill(name, name + 128, u'\0');
    std::copy_n(name_.begin(), std::min<std::size_t>(name_.size(), 128), name);
    return kResultOk;
}

tresult HostApplication::createInstance(const char*, const char*, void** obj) {
    // The host never makes objects for the plug-in.
    if (obj != nullptr) *obj = nullptr;
    return kResultFalse;
}

tresult Handler::queryInterface(const char* iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    // Handler has two interface bases, and FUnknown is routed through the first so it yields the
    // IComponentHandler pointer.
    if (same_id(iid, FUnknown_iid) || same_id(iid, IComponentHandler_iid)) {
        *obj = static_cast<IComponentHandler*>(static_cast<handler_tables::First*>(this));
    } else if (same_id(iid, IComponentHandler2_iid)) {
        *obj = static_cast<IComponentHandler2*>(static_cast<handler_tables::Second*>(this));
    } else {
        *obj = nullptr;
        return kNoInterface;
    }
    // One reference is added, whichever interface was answered.
    add();
    return kResultOk;
}

std::uint32_t Handler::release() {
    const std::uint32_t left = drop();
    // The hook runs after every release and does not wait for the count to reach zero.
    if (on_release) on_release();
    return left;
}

tresult Handler::beginEdit(ParamID id) {
    // Each call is recorded as a line of text, so a check compares the exact sequence of edits.
    calls.push_back(fmt::format("begin {}", id));
    return kResultOk;
}
tresult Handler::performEdit(ParamID id, ParamValue value) {
    calls.push_back(fmt::format("perform {} {}", id, value));
    return kResultOk;
}
tresult Handler::endEdit(ParamID id) {
    calls.push_back(fmt::format("end {}", id));
    return kResultOk;
}
tresult Handler::restartComponent(std::int32_t flags) {
    calls.push_back(fmt::format("restart {}", flags));
    return kResultOk;
}
tresult Handler::setDirty(TBool state) {
    calls.push_back(fmt::format("dirty {}", state));
    return kResultOk;
}

tresult MemoryStream::queryInterface(const char* iid, void** obj) { return host_answer(iid, obj, IBStream_iid, this); }

tresult MemoryStream::read(void* buffer, std::int32_t wanted, std::int32_t* done) {
    // Reads and writes share one counter that is bumped before the check. With fail_after 2, two
    // calls succeed and the third fails.
    if (++calls > fail_after) return kResultFalse;
    // n is the smallest of wanted (negative counts as 0), chunk and the bytes left. With 10 bytes
    // at position 8, wanted 5 and chunk 4, n is 2. A position past the end gives 0.
    const std::size_t n = std::min({static_cast<std::size_t>(std::max(wanted, 0)), static_cast<std::size_t>(chunk),
                                    bytes.size() - std::min(position, bytes.size())});
    if (n > 0) std::memcpy(buffer, bytes.data() + position, n);
    position += n;
    if (done != nullptr) *done = static_cast<std::int32_t>(n);
    // A short read still answers kResultOk; done tells how much was read.
    return kResultOk;
}

tresult MemoryStream::write(void* buffer, std::int32_t count, std::int32_t* done) {
    if (++calls > fail_after) return kResultFalse;
    const std::size_t n = static_cast<std::size_t>(std::max(count, 0));
    // A write beyond the end grows the buffer, and any gap left by a seek past the end is filled
    // with zeros.
    if (bytes.size() < position + n) bytes.resize(position + n);
    if (n > 0) std::memcpy(bytes.data() + position, buffer, n);
    position += n;
    if (done != nullptr) *done = static_cast<std::int32_t>(n);
    return kResultOk;
}

tresult MemoryStream::seek(std::int64_t to, std::int32_t mode, std::int64_t* result) {
    // Any mode other than current or end counts from the start. Seeks are not counted against
    // fail_after.
    const std::int64_t base = mode == kIBSeekCur ? static_cast<std::int64_t>(position)
                              : mode == kIBSeekEnd ? static_cast<std::int64_t>(bytes.size())
                                                   : 0;
    // A negative target clamps to 0, while a target past the end is kept.
    position = static_cast<std::size_t>(std::max<std::int64_t>(base + to, 0));
    if (result != nullptr) *result = static_cast<std::int64_t>(position);
    return kResultOk;
}

tresult MemoryStream::tell(std::int64_t* at) {
    if (at == nullptr) return kInvalidArgument;
    *at = static_cast<std::int64_t>(position);
    return kResultOk;
}

tresult EventList::queryInterface(const char* iid, void** obj) { return host_answer(iid, obj, IEventList_iid, this); }

tresult EventList::getEvent(std::int32_t index, Event* e) {
    if (e == nullptr || index < 0 || index >= getEventCount()) return kInvalidArgument;
    // Indices listed in unreadable fail with kResultFalse, even though they are in range.
    if (std::find(unreadable.begin(), unreadable.end(), index) != unreadable.end()) return kResultFalse;
    std::memcpy(e, &events[static_cast<std::size_t>(index)], sizeof(Event));  // a host copies the whole record
    return kResultOk;
}

tresult EventList::addEvent(Event* e) {
    if (e == nullptr) return kInvalidArgument;
    events.push_back(*e);
    return kResultOk;
}

void EventList::note_on(std::int32_t offset, std::int16_t pitch, float velocity, std::int16_t channel) {
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOnEvent;
    // The fields are channel, pitch, tuning 0, velocity, length 0 and a note id of -1.
    e.noteOn = NoteOnEvent{channel, pitch, 0.0f, velocity, 0, -1};
    events.push_back(e);
}

void EventList::note_off(std::int32_t offset, std::int16_t pitch, std::int16_t channel) {
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOffEvent;
    // The fields are channel, pitch, velocity 0, a note id of -1 and tuning 0.
    e.noteOff = NoteOffEvent{channel, pitch, 0.0f, -1, 0.0f};
    events.push_back(e);
}

tresult ParamQueue::queryInterface(const char* iid, void** obj) {
    return host_answer(iid, obj, IParamValueQueue_iid, this);
}

tresult ParamQueue::getPoint(std::int32_t index, std::int32_t* offset, ParamValue* value) {
    if (offset == nullptr || value == nullptr || index < 0 || index >= getPointCount()) return kInvalidArgument;
    *offset = points[static_cast<std::size_t>(index)].first;
    *value = points[static_cast<std::size_t>(index)].second;
    return kResultOk;
}

tresult ParamQueue::addPoint(std::int32_t offset, ParamValue value, std::int32_t* index) {
    points.emplace_back(offset, value);
    // The index given back is that of the point just appended.
    if (index != nullptr) *index = getPointCount() - 1;
    return kResultOk;
}

tresult ParameterChanges::queryInterface(const char* iid, void** obj) {
    return host_answer(iid, obj, IParameterChanges_iid, this);
}

IParamValueQueue* ParameterChanges::getParameterData(std::int32_t index) {
    // An index out of range is answered with null.
    if (index < 0 || index >= getParameterCount()) return nullptr;
    return queues[static_cast<std::size_t>(index)].get();
}

IParamValueQueue* ParameterChanges::addParameterData(const ParamID* id, std::int32_t* index) {
    if (id == nullptr) return nullptr;
    // An id already present reuses its queue, so each parameter has exactly one queue.
    for (std::size_t i = 0; i < queues.size(); ++i) {
        if (queues[i]->getParameterId() == *id) {
            if (index != nullptr) *index = static_cast<std::int32_t>(i);
            return queues[i].get();
        }
    }
    queues.push_back(std::make_unique<ParamQueue>(*id));
    if (index != nullptr) *index = getParameterCount() - 1;
    return queues.back().get();
}

void ParameterChanges::point(ParamID id, std::int32_t offset, double value) {
    // The point is appended to the queue for `id`, and that queue is created if it is missing.
    addParameterData(&id, nullptr)->addPoint(offset, value, nullptr);
}

// [section] instances

Instance::~Instance() {
    // Every interface instantiate obtained is released, and ones it never got are skipped.
    for (FUnknown* held : {static_cast<FUnknown*>(component), static_cast<FUnknown*>(processor),
                           static_cast<FUnknown*>(controller), static_cast<FUnknown*>(mapping)})
        if (held != nullptr) held->release();
}

std::expected<std::unique_ptr<Instance>, std::string> instantiate(IPluginFactory* factory) {
    PClassInfo info{};
    // Only the factory's first class is ever made.
    if (factory->getClassInfo(0, &info) != kResultOk) return std::unexpected(std::string("no class 0"));
    auto made = std::make_unique<Instance>();
    void* obj = nullptr;
    // The component is required; failing here leaves nothing to release.
    if (const tresult r = factory->createInstance(info.cid, IComponent_iid.data(), &obj); r != kResultOk)
        return std::unexpected(fmt::format("createInstance answered {}", r));
    made->component = static_cast<IComponent*>(obj);
    // The processor, controller and MIDI mapping are each queried from the component itself, and
    // each may be absent.
    if (made->component->queryInterface(IAudioProcessor_iid.data(), &obj) == kResultOk)
        made->processor = static_cast<IAudioProcessor*>(obj);
    if (made->component->queryInterface(IEditController_iid.data(), &obj) == kResultOk)
        made->controller = static_cast<IEditController*>(obj);
    if (made->component->queryInterface(IMidiMapping_iid.data(), &obj) == kResultOk)
        made->mapping = static_cast<IMidiMapping*>(obj);
    // Without a processor, `made` is destroyed on return and releases whatever was already
    // queried.
    if (made->processor == nullptr) return std::unexpected(std::string("no audio processor"));
    return made;
}

std::string text_of(const char16* field, std::size_t units) {
    std::string out;
    // Reading stops at `units` or at the first zero. Units that are not ASCII become '?', so
    // "Gain" followed by an accented letter reads "Gain?".
    for (std::size_t i = 0; i < units && field[i] != 0; ++i)
        out += field[i] < 0x80 ? static_cast<char>(field[i]) : '?';
    return out;
}

// The channel pointers are set again on every ready(), so they track the storage of left and
// right.
Block::Block(std::size_t frames) : left(frames), right(frames), channels{left.data(), right.data()} {}

// The whole ProcessData is rebuilt on each call at 48 kHz, and tempo is marked valid only when it
// is positive. numSamples comes from the size of left. The reference returned is to the Block's
// own member and stays valid as long as the Block does.
ProcessData& Block::ready(double tempo) {
    channels[0] = left.data();
    channels[1] = right.data();
    bus.numChannels = 2;
    bus.silenceFlags = 0;
    bus.channelBuffers32 = channels;
    context = ProcessContext{};
    context.sampleRate = 48000.0;
    if (tempo > 0.0) {
        context.state = ProcessContext::kTempoValid;
        context.tempo = tempo;
    }
    data = ProcessData{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = static_cast<std::int32_t>(left.size());
    data.numOutputs = 1;
    data.outputs = &bus;
    data.inputParameterChanges = &changes;
    data.inputEvents = &events;
    data.processContext = &context;
    return data;
}

}  // namespace vst3host
