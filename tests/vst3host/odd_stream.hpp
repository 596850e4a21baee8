#pragma once
// A host stream that misbehaves on purpose, for the state text's checks: reads
// in chunks of `chunk` bytes, a read or write that fails once `fail_after`
// calls were made, reads that report more bytes than were asked for, and
// writes that report fewer (0 or less) than they took.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "vst3host/host.hpp"

namespace vst3host {

class OddStream final : public vst3::IBStream, public Counted {
public:
    OddStream() = default;
    explicit OddStream(std::string text) : bytes(std::move(text)) {}
    vst3::tresult queryInterface(const char* iid, void** obj) override {
        if (obj == nullptr) return vst3::kInvalidArgument;
        if (std::memcmp(iid, vst3::IBStream_iid.data(), 16) == 0 || std::memcmp(iid, vst3::FUnknown_iid.data(), 16) == 0) {
            add();
            *obj = static_cast<vst3::IBStream*>(this);
            return vst3::kResultOk;
        }
        *obj = nullptr;
        return vst3::kNoInterface;
    }
    std::uint32_t addRef() override { return add(); }
    std::uint32_t release() override { return drop(); }
    vst3::tresult read(void* buffer, std::int32_t wanted, std::int32_t* done) override {
        if (++calls > fail_after) return vst3::kResultFalse;
        const std::size_t n = std::min({static_cast<std::size_t>(std::max(wanted, 0)), chunk, bytes.size() - position});
        if (n > 0) std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        if (done != nullptr) *done = static_cast<std::int32_t>(n) + (n > 0 ? over_report : 0);
        return vst3::kResultOk;
    }
    vst3::tresult write(void* buffer, std::int32_t count, std::int32_t* done) override {
        if (++calls > fail_after) return vst3::kResultFalse;
        const std::size_t n = std::min(static_cast<std::size_t>(std::max(count, 0)), chunk);
        if (n > 0 && !write_nothing) bytes.append(static_cast<const char*>(buffer), n);
        if (done != nullptr) *done = write_nothing ? 0 : static_cast<std::int32_t>(n);
        return vst3::kResultOk;
    }
    vst3::tresult seek(std::int64_t, std::int32_t, std::int64_t*) override { return vst3::kNotImplemented; }
    vst3::tresult tell(std::int64_t* at) override {
        if (at == nullptr) return vst3::kInvalidArgument;
        *at = static_cast<std::int64_t>(position);
        return vst3::kResultOk;
    }

    std::string bytes;
    std::size_t position = 0;
    std::size_t chunk = SIZE_MAX;       // the most one read or write moves
    std::size_t fail_after = SIZE_MAX;  // calls that succeed before every call fails
    std::int32_t over_report = 0;       // added to what each read that moved bytes reports
    bool write_nothing = false;         // writes take nothing and say 0
    std::size_t calls = 0;
};

}  // namespace vst3host
