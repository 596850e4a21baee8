/*
 * Declares the module factory interfaces and the fixed-size records they fill in for a host.
 * IPluginFactory2 and IPluginFactory3 each extend the one before, so a pointer to the third also
 * serves as the first two with the same leading slots, and each level has its own identifier. The
 * class records grow the same way: PClassInfo2 repeats PClassInfo's first 116 bytes and appends
 * text fields. PClassInfoW stores its names as UTF-16, which moves every later offset.
 */
#pragma once
// The module's factory: its description, the classes it offers and how a host
// asks for an instance (three interfaces, each extending the one before).
#include <cstddef>
#include <cstdint>

#include "tarnvik_vst/vst3/base.hpp"

namespace tarnvik_vst::vst3 {

struct PFactoryInfo {
    enum Flags : std::int32_t { kNoFlags = 0, kClassesDiscardable = 1, kComponentNonDiscardable = 8, kUnicode = 16 };
    char vendor[64];
    char url[256];
    char email[128];
    std::int32_t flags;
};
// Text fields of 64, 256 and 128 bytes put flags at 448, and the record ends at 452 with the
// 4-byte alignment of its single int32.
static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4);
static_assert(offsetof(PFactoryInfo, url) == 64 && offsetof(PFactoryInfo, email) == 320 &&
              offsetof(PFactoryInfo, flags) == 448);

inline constexpr std::int32_t kManyInstances = 0x7FFFFFFF;

struct PClassInfo {
    char cid[16];
    std::int32_t cardinality;
    char category[32];
    char name[64];
};
static_assert(sizeof(PClassInfo) == 116 && alignof(PClassInfo) == 4);
static_assert(offsetof(PClassInfo, cardinality) == 16 && offsetof(PClassInfo, category) == 20 &&
              offsetof(PClassInfo, name) == 52);

struct PClassInfo2 {
    char cid[16];
    std::int32_t cardinality;
    char category[32];
    char name[64];
    std::uint32_t classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};
// classFlags follows name at 116, and four text fields of 128, 64, 64 and 64 bytes run from 120 to
// the 440 total.
static_assert(sizeof(PClassInfo2) == 440 && alignof(PClassInfo2) == 4);
static_assert(offsetof(PClassInfo2, name) == 52 && offsetof(PClassInfo2, classFlags) == 116 &&
              offsetof(PClassInfo2, subCategories) == 120 && offsetof(PClassInfo2, vendor) == 248 &&
              offsetof(PClassInfo2, version) == 312 && offsetof(PClassInfo2, sdkVersion) == 376);

struct PClassInfoW {
    char cid[16];
    std::int32_t cardinality;
    char category[32];
    char16 name[64];
    std::uint32_t classFlags;
    char subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};
static_assert(sizeof(PClassInfoW) == 696 && alignof(PClassInfoW) == 4);
// The 64-unit char16 name takes 128 bytes, so classFlags moves from 116 to 180. Each later char16
// text field is likewise 128 bytes, giving 696 in total.
static_assert(offsetof(PClassInfoW, name) == 52 && offsetof(PClassInfoW, classFlags) == 180 &&
              offsetof(PClassInfoW, subCategories) == 184 && offsetof(PClassInfoW, vendor) == 312 &&
              offsetof(PClassInfoW, version) == 440 && offsetof(PClassInfoW, sdkVersion) == 568);

class IPluginFactory : public FUnknown {
public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual std::int32_t countClasses() = 0;
    virtual tresult getClassInfo(std::int32_t index, PClassInfo* info) = 0;
    // `cid` and `iid` point at 16 identifier bytes.
    virtual tresult createInstance(const char* cid, const char* iid, void** obj) = 0;
};

// Appends getClassInfo2 as slot 7, after the four factory methods in slots 3 to 6; IPluginFactory3
// then adds slots 8 and 9.
class IPluginFactory2 : public IPluginFactory {
public:
    virtual tresult getClassInfo2(std::int32_t index, PClassInfo2* info) = 0;
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    virtual tresult getClassInfoUnicode(std::int32_t index, PClassInfoW* info) = 0;
    virtual tresult setHostContext(FUnknown* context) = 0;
};

inline constexpr Tuid IPluginFactory_iid = tuid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr Tuid IPluginFactory2_iid = tuid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr Tuid IPluginFactory3_iid = tuid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);

}  // namespace tarnvik_vst::vst3
