/*
 * Describes the module's single instrument class to a host and makes its plug-in objects. The same
 * class identifier, cardinality, category and name go into all three class-info forms, and index 0
 * is the only one accepted. The second and Unicode forms add sub-categories, vendor and versions.
 * The organ edition is set on the way in, and createInstance sets it again before each object is
 * made.
 */
#include "tarnvik_vst/factory.hpp"

#include <cstring>

#include "tarnvik/base/maker.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_vst/description.hpp"
#include "tarnvik_vst/plugin.hpp"
#include "tarnvik_vst/texts.hpp"

namespace tarnvik_vst {

using namespace vst3;

// Passes the organ edition to tarnvik::product::set on every call; the module's entry, the factory
// getter and createInstance all call it.
void choose_edition() noexcept { tarnvik::product::set(tarnvik::product::ORGAN); }

IPluginFactory* Factory::make() {
    auto* made = new Factory();
    // The First table's pointer is the IPluginFactory a host gets for the FUnknown or
    // IPluginFactory identifiers, and the new factory carries the one reference the host will
    // release.
    return static_cast<First*>(made);
}

tresult Factory::getFactoryInfo(PFactoryInfo* info) {
    if (info == nullptr) return kInvalidArgument;
    // Zeroing first leaves each field that is not written below at zero.
    std::memset(info, 0, sizeof(*info));
    put_bytes(info->vendor, sizeof(info->vendor), VENDOR);
    put_bytes(info->url, sizeof(info->url), std::string("https://") + tarnvik::MAKER_DOMAIN);
    put_bytes(info->email, sizeof(info->email), SUPPORT_EMAIL);
    // kUnicode tells the host that the class texts are also given as UTF-16 through
    // getClassInfoUnicode.
    info->flags = PFactoryInfo::kUnicode;
    return kResultOk;
}

tresult Factory::getClassInfo(std::int32_t index, PClassInfo* info) {
    // Only index 0 exists, matching the count of 1 that countClasses gives; a null info is refused
    // too.
    if (index != 0 || info == nullptr) return kInvalidArgument;
    std::memset(info, 0, sizeof(*info));
    std::memcpy(info->cid, CLASS_ID.data(), CLASS_ID.size());
    info->cardinality = kManyInstances;
    put_bytes(info->category, sizeof(info->category), CATEGORY);
    put_bytes(info->name, sizeof(info->name), CLASS_NAME);
    return kResultOk;
}

tresult Factory::getClassInfo2(std::int32_t index, PClassInfo2* info) {
    if (index != 0 || info == nullptr) return kInvalidArgument;
    std::memset(info, 0, sizeof(*info));
    std::memcpy(info->cid, CLASS_ID.data(), CLASS_ID.size());
    info->cardinality = kManyInstances;
    put_bytes(info->category, sizeof(info->category), CATEGORY);
    put_bytes(info->name, sizeof(info->name), CLASS_NAME);
    put_bytes(info->subCategories, sizeof(info->subCategories), SUB_CATEGORIES);
    put_bytes(info->vendor, sizeof(info->vendor), VENDOR);
    put_bytes(info->version, sizeof(info->version), VERSION);
    put_bytes(info->sdkVersion, sizeof(info->sdkVersion), SDK_VERSION);
    return kResultOk;
}

tresult Factory::getClassInfoUnicode(std::int32_t index, PClassInfoW* info) {
    if (index != 0 || info == nullptr) return kInvalidArgument;
    std::memset(info, 0, sizeof(*info));
    std::memcpy(info->cid, CLASS_ID.data(), CLASS_ID.size());
    info->cardinality = kManyInstances;
    put_bytes(info->category, sizeof(info->category), CATEGORY);
    // The name, vendor and versions are UTF-16 in 64-unit fields here, while the category and
    // sub-categories stay byte strings.
    put_utf16(info->name, 64, CLASS_NAME);
    put_bytes(info->subCategories, sizeof(info->subCategories), SUB_CATEGORIES);
    put_utf16(info->vendor, 64, VENDOR);
    put_utf16(info->version, 64, VERSION);
    put_utf16(info->sdkVersion, 64, SDK_VERSION);
    return kResultOk;
}

tresult Factory::createInstance(const char* cid, const char* iid, void** obj) {
    if (cid == nullptr || iid == nullptr || obj == nullptr) return kInvalidArgument;
    // Any other class identifier is refused before anything is made.
    if (!same_id(cid, CLASS_ID)) return kInvalidArgument;
    choose_edition();
    FUnknown* made = Plugin::make();
    const tresult answer = made->queryInterface(iid, obj);
    // Dropping the creation reference leaves the caller only the reference queryInterface added:
    // the count goes 1, 2, 1. For an unknown interface nothing was added, so this release takes
    // the count to 0 and deletes the object, with *obj left null.
    made->release();
    return answer;
}

}  // namespace tarnvik_vst
