#pragma once
// The plug-in interface's ground floor on x86-64 Linux, declared by us from its
// published facts: the plain types, the result codes, interface identifiers
// and the counted-object base every interface extends.
//
// The ABI in one breath: every interface is an abstract class without data and
// without a virtual destructor (a destructor would add vtable slots), so on the
// Itanium ABI its table holds the base's slots first and then its own methods
// in declaration order; slot 0 queryInterface, 1 addRef, 2 release. A `T&` of
// the published interface is a pointer here; an identifier parameter is a
// pointer to its 16 bytes. Records have natural alignment; every size and
// offset a host relies on is checked below each record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnvik_vst::vst3 {

using tresult = std::int32_t;
using TBool = std::uint8_t;
using char16 = char16_t;
using ParamID = std::uint32_t;
using ParamValue = double;
using SampleRate = double;
using TSamples = std::int64_t;
using SpeakerArrangement = std::uint64_t;
using CtrlNumber = std::int16_t;
using String128 = char16[128];

// Result codes as hosts built for Linux compare them.
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;

// An interface or class identifier: four 32-bit words, each stored most
// significant byte first, in order (the Linux layout).
using Tuid = std::array<char, 16>;
constexpr Tuid tuid(std::uint32_t w1, std::uint32_t w2, std::uint32_t w3, std::uint32_t w4) {
    Tuid out{};
    const std::uint32_t words[4] = {w1, w2, w3, w4};
    for (std::size_t w = 0; w < 4; ++w) {
        for (std::size_t b = 0; b < 4; ++b) out[w * 4 + b] = static_cast<char>((words[w] >> (24 - 8 * b)) & 0xFF);
    }
    return out;
}
// The 16 bytes at `bytes` (a host's pointer) are `id`.
inline bool same_id(const char* bytes, const Tuid& id) noexcept {
    return bytes != nullptr && std::memcmp(bytes, id.data(), id.size()) == 0;
}

class FUnknown {
public:
    virtual tresult queryInterface(const char* iid, void** obj) = 0;
    virtual std::uint32_t addRef() = 0;
    virtual std::uint32_t release() = 0;
};

inline constexpr Tuid FUnknown_iid = tuid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);

}  // namespace tarnvik_vst::vst3
