/*
 * Declares the component side of the plug-in interface: data-free abstract classes whose virtual
 * functions a host calls through fixed table slots, and the records passed through them.
 * IComponent extends IPluginBase, which extends FUnknown, so its table starts with the three
 * counting slots and the two set-up slots, then its own nine. Each record's layout is pinned by
 * static_asserts, and each interface is paired with its 16-byte identifier.
 */
#pragma once
// The component side: set-up and teardown, buses, activation and the state
// stream, with the two host objects it reads (the application and a stream).
#include <cstddef>
#include <cstdint>

#include "tarnvik_vst/vst3/base.hpp"

namespace tarnvik_vst::vst3 {

// Adds slots 3 and 4 after FUnknown's three. Every interface that extends it inherits this prefix,
// so initialize and terminate must stay first and in this order.
class IPluginBase : public FUnknown {
public:
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;
};
inline constexpr Tuid IPluginBase_iid = tuid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);

// The host's byte stream; read and write share one position.
class IBStream : public FUnknown {
public:
    enum SeekMode : std::int32_t { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
    virtual tresult read(void* buffer, std::int32_t bytes, std::int32_t* bytes_read) = 0;
    virtual tresult write(void* buffer, std::int32_t bytes, std::int32_t* bytes_written) = 0;
    virtual tresult seek(std::int64_t position, std::int32_t mode, std::int64_t* result) = 0;
    virtual tresult tell(std::int64_t* position) = 0;
};
inline constexpr Tuid IBStream_iid = tuid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

class IHostApplication : public FUnknown {
public:
    virtual tresult getName(char16* name) = 0;  // 128 units
    virtual tresult createInstance(const char* cid, const char* iid, void** obj) = 0;
};
inline constexpr Tuid IHostApplication_iid = tuid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);

enum MediaTypes : std::int32_t { kAudio = 0, kEvent = 1 };
enum BusDirections : std::int32_t { kInput = 0, kOutput = 1 };
enum BusTypes : std::int32_t { kMain = 0, kAux = 1 };

struct BusInfo {
    enum BusFlags : std::uint32_t { kDefaultActive = 1, kIsControlVoltage = 2 };
    std::int32_t mediaType;
    std::int32_t direction;
    std::int32_t channelCount;
    String128 name;
    std::int32_t busType;
    std::uint32_t flags;
};
// The 276 bytes come from 4-byte fields alone: three int32 fields fill 0 to 11, and the 128 UTF-16
// units of name take 256 bytes from 12 to 268. busType and flags then end at 276, with no padding
// because no member is wider than 4 bytes.
static_assert(sizeof(BusInfo) == 276 && alignof(BusInfo) == 4);
static_assert(offsetof(BusInfo, channelCount) == 8 && offsetof(BusInfo, name) == 12 &&
              offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272);

struct RoutingInfo {
    std::int32_t mediaType;
    std::int32_t busIndex;
    std::int32_t channel;
};
static_assert(sizeof(RoutingInfo) == 12);

// Its own methods sit in slots 5 to 13 in declaration order, getControllerClassId at 5 and
// getState at 13. Moving or inserting a declaration shifts every later slot a host calls.
class IComponent : public IPluginBase {
public:
    virtual tresult getControllerClassId(char* class_id) = 0;  // 16 bytes out
    virtual tresult setIoMode(std::int32_t mode) = 0;
    virtual std::int32_t getBusCount(std::int32_t type, std::int32_t dir) = 0;
    virtual tresult getBusInfo(std::int32_t type, std::int32_t dir, std::int32_t index, BusInfo* bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo* in, RoutingInfo* out) = 0;
    virtual tresult activateBus(std::int32_t type, std::int32_t dir, std::int32_t index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
};
inline constexpr Tuid IComponent_iid = tuid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);

}  // namespace tarnvik_vst::vst3
