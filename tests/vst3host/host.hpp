#pragma once
// A small plug-in host for the checks: it loads a module as the interface's
// reference loader does (dlopen with RTLD_LAZY, never RTLD_DEEPBIND; the entry,
// then the factory; to unload: the factory released, the exit, dlclose), and
// offers plain fakes of what a host hands a plug-in: the application, a
// component handler that writes down its calls, a memory stream, event lists
// and parameter changes.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarnvik_vst/vst3/component.hpp"
#include "tarnvik_vst/vst3/controller.hpp"
#include "tarnvik_vst/vst3/factory.hpp"
#include "tarnvik_vst/vst3/processor.hpp"

namespace vst3host {

namespace vst3 = tarnvik_vst::vst3;

// The library inside a bundle ("X.vst3/Contents/x86_64-linux/X.so"), or the path itself when it is no folder.
std::filesystem::path module_file(const std::filesystem::path& bundle);

class Module {
public:
    // Loads the module and takes one factory; the failure's sentence otherwise.
    static std::expected<std::unique_ptr<Module>, std::string> load(const std::filesystem::path& bundle);
    ~Module();  // releases the factory, calls the exit, closes the library
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    vst3::IPluginFactory* factory() const { return factory_; }
    // Another factory from the module's export (the caller releases it).
    vst3::IPluginFactory* another_factory() const;
    // The module's export of that name, or null.
    void* symbol(const char* name) const;

private:
    Module() = default;
    void* handle_ = nullptr;
    vst3::IPluginFactory* factory_ = nullptr;
    bool (*exit_)() = nullptr;
};

// [section] fakes of what a host hands a plug-in

// Counts references; never deletes (the fakes live in the check).
class Counted {
public:
    std::uint32_t references() const { return count_.load(); }
protected:
    std::uint32_t add() { return ++count_; }
    std::uint32_t drop() { return --count_; }
private:
    std::atomic<std::uint32_t> count_{1};
};

class HostApplication final : public vst3::IHostApplication, public Counted {
public:
    explicit HostApplication(std::u16string name = u"Host X") : name_(std::move(name)) {}
    vst3::tresult queryInterface(const char* iid, void** obj) override;
    std::uint32_t addRef() override { return add(); }
    std::uint32_t release() override { return drop(); }
    vst3::tresult getName(vst3::char16* name) override;
    vst3::tresult createInstance(const char*, const char*, void** obj) override;
    bool refuse_name = false;  // getName answers kResultFalse

private:
    std::u16string name_;
};

namespace handler_tables {
class First : public vst3::IComponentHandler {};
class Second : public vst3::IComponentHandler2 {};
}  // namespace handler_tables

// The component handler and its second interface, writing down each call:
// "begin 5", "perform 5 1", "end 5", "dirty 1", "restart 8".
class Handler final : public handler_tables::First, public handler_tables::Second, public Counted {
public:
    vst3::tresult queryInterface(const char* iid, void** obj) override;
    std::uint32_t addRef() override { return add(); }
    std::uint32_t release() override;
    vst3::tresult beginEdit(vst3::ParamID id) override;
    vst3::tresult performEdit(vst3::ParamID id, vst3::ParamValue value) override;
    vst3::tresult endEdit(vst3::ParamID id) override;
    vst3::tresult restartComponent(std::int32_t flags) override;
    vst3::tresult setDirty(vst3::TBool state) override;
    vst3::tresult requestOpenEditor(const char*) override { return vst3::kResultOk; }
    vst3::tresult startGroupEdit() override { return vst3::kResultOk; }
    vst3::tresult finishGroupEdit() override { return vst3::kResultOk; }

    vst3::IComponentHandler* first() { return static_cast<handler_tables::First*>(this); }
    std::vector<std::string> calls;
    std::function<void()> on_release;  // runs inside each release
};

// A stream over memory: reads come in chunks of at most `chunk` bytes, and a
// read or write fails once `fail_after` calls have been made.
class MemoryStream final : public vst3::IBStream, public Counted {
public:
    vst3::tresult queryInterface(const char* iid, void** obj) override;
    std::uint32_t addRef() override { return add(); }
    std::uint32_t release() override { return drop(); }
    vst3::tresult read(void* buffer, std::int32_t bytes, std::int32_t* done) override;
    vst3::tresult write(void* buffer, std::int32_t bytes, std::int32_t* done) override;
    vst3::tresult seek(std::int64_t position, std::int32_t mode, std::int64_t* result) override;
    vst3::tresult tell(std::int64_t* position) override;

    std::string bytes;
    std::size_t position = 0;
    std::int32_t chunk = 1 << 30;
    std::size_t fail_after = SIZE_MAX;
    std::size_t calls = 0;
};

class EventList final : public vst3::IEventList, public Counted {
public:
    vst3::tresult queryInterface(const char* iid, void** obj) override;
    std::uint32_t addRef() override { return add(); }
    std::uint32_t release() override { return drop(); }
    std::int32_t getEventCount() override { return static_cast<std::int32_t>(events.size()); }
    vst3::tresult getEvent(std::int32_t index, vst3::Event* e) override;
    vst3::tresult addEvent(vst3::Event* e) override;

    // A note-on or note-off at `offset` (velocity 0..1).
    void note_on(std::int32_t offset, std::int16_t pitch, float velocity, std::int16_t channel = 0);
    void note_off(std::int32_t offset, std::int16_t pitch, std::int16_t channel = 0);
    std::vector<vst3::Event> events;
    std::vector<std::int32_t> unreadable;  // indexes whose getEvent fails
};

class ParamQueue final : public vst3::IParamValueQueue, public Counted {
public:
    explicit ParamQueue(vst3::ParamID id) : id_(id) {}
    vst3::tresult queryInterface(const char* iid, void** obj) override;
    std::uint32_t addRef() override { return add(); }
    std::uint32_t release() override { return drop(); }
    vst3::ParamID getParameterId() override { return id_; }
    std::int32_t getPointCount() override { return static_cast<std::int32_t>(points.size()); }
    vst3::tresult getPoint(std::int32_t index, std::int32_t* offset, vst3::ParamValue* value) override;
    vst3::tresult addPoint(std::int32_t offset, vst3::ParamValue value, std::int32_t* index) override;

    std::vector<std::pair<std::int32_t, double>> points;

private:
    vst3::ParamID id_;
};

class ParameterChanges final : public vst3::IParameterChanges, public Counted {
public:
    vst3::tresult queryInterface(const char* iid, void** obj) override;
    std::uint32_t addRef() override { return add(); }
    std::uint32_t release() override { return drop(); }
    std::int32_t getParameterCount() override { return static_cast<std::int32_t>(queues.size()); }
    vst3::IParamValueQueue* getParameterData(std::int32_t index) override;
    vst3::IParamValueQueue* addParameterData(const vst3::ParamID* id, std::int32_t* index) override;

    // A point of `id` at `offset`, in the queue of that id (made when missing).
    void point(vst3::ParamID id, std::int32_t offset, double value);
    void clear() { queues.clear(); }
    std::vector<std::unique_ptr<ParamQueue>> queues;
};

// [section] one instance of the module's class

// The class's interfaces, each holding one reference.
struct Instance {
    vst3::IComponent* component = nullptr;
    vst3::IAudioProcessor* processor = nullptr;
    vst3::IEditController* controller = nullptr;
    vst3::IMidiMapping* mapping = nullptr;
    ~Instance();  // releases what it holds: the component first, as one host does
    Instance() = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
};
// Makes an instance of the factory's first class and asks for its interfaces.
std::expected<std::unique_ptr<Instance>, std::string> instantiate(vst3::IPluginFactory* factory);

// The UTF-8 text of a zero-ended 16-bit field.
std::string text_of(const vst3::char16* field, std::size_t units);

// A stereo block of `frames` frames with the given events and changes, the host's tempo when above 0.
struct Block {
    explicit Block(std::size_t frames);
    std::vector<float> left, right;
    float* channels[2];
    vst3::AudioBusBuffers bus{};
    vst3::ProcessContext context{};
    EventList events;
    ParameterChanges changes;
    vst3::ProcessData data{};
    // Points `data` at the buffers; call after changing the frame count or the tempo.
    vst3::ProcessData& ready(double tempo = 120.0);
};

}  // namespace vst3host
