/*
 * Implements the module factory. RegisterClass appends a description and its creation function,
 * and the host reads these back by index through the getClassInfo calls or asks createInstance for
 * an instance by class ID. Each index lookup goes through Find, which bounds the index against the
 * registered list. The stored PClassInfo2 is the single source: the shorter and wide-string
 * descriptions are cut down or converted from it on each call.
 */
#include "platform/vst3/wrapper/PluginFactory.h"

#include "platform/vst3/abi/Strings.h"

#include <new>

namespace tavrel::vst3 {

PluginFactory::PluginFactory(const PFactoryInfo& info, std::function<void()> destroyed)
    : factoryInfo(info),
      onDestroyed(std::move(destroyed))
{
}

PluginFactory::~PluginFactory()
{
    // Lets the module drop the pointer it kept to this factory, because the object is gone after
    // this.
    if (onDestroyed)
        onDestroyed();
}

void PluginFactory::RegisterClass(const PClassInfo2& info, CreateFunc create) { classes.push_back({info, create}); }

const PluginFactory::Entry* PluginFactory::Find(int32 index) const
{
    // A negative or past-the-end index gives nullptr, and each caller turns that into
    // kInvalidArgument; with two classes registered, index 2 is refused.
    if (index < 0 || static_cast<std::size_t>(index) >= classes.size())
        return nullptr;
    return &classes[static_cast<std::size_t>(index)];
}

tresult PluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (info == nullptr)
        return kInvalidArgument;
    *info = factoryInfo;
    return kResultOk;
}

int32 PluginFactory::countClasses() { return static_cast<int32>(classes.size()); }

tresult PluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    const Entry* e = Find(index);
    if (info == nullptr || e == nullptr)
        return kInvalidArgument;
    *info = PClassInfo{};
    // The output was zeroed first, and only the fields that PClassInfo has are copied out of the
    // stored PClassInfo2.
    std::memcpy(info->cid, e->info.cid, sizeof info->cid);
    info->cardinality = e->info.cardinality;
    std::memcpy(info->category, e->info.category, sizeof info->category);
    std::memcpy(info->name, e->info.name, sizeof info->name);
    return kResultOk;
}

tresult PluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    const Entry* e = Find(index);
    if (info == nullptr || e == nullptr)
        return kInvalidArgument;
    *info = e->info;
    return kResultOk;
}

tresult PluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info)
{
    const Entry* e = Find(index);
    if (info == nullptr || e == nullptr)
        return kInvalidArgument;
    *info = PClassInfoW{};
    std::memcpy(info->cid, e->info.cid, sizeof info->cid);
    info->cardinality = e->info.cardinality;
    std::memcpy(info->category, e->info.category, sizeof info->category);
    // Each length is measured with strnlen up to the field's size, so a full field with no
    // terminator is still bounded, and the text is converted into at most 64 wide units.
    CopyUtf8ToString16(info->name, 64, std::string_view(e->info.name, strnlen(e->info.name, sizeof e->info.name)));
    info->classFlags = e->info.classFlags;
    std::memcpy(info->subCategories, e->info.subCategories, sizeof info->subCategories);
    CopyUtf8ToString16(info->vendor, 64,
                       std::string_view(e->info.vendor, strnlen(e->info.vendor, sizeof e->info.vendor)));
    CopyUtf8ToString16(info->version, 64,
                       std::string_view(e->info.version, strnlen(e->info.version, sizeof e->info.version)));
    CopyUtf8ToString16(info->sdkVersion, 64,
                       std::string_view(e->info.sdkVersion, strnlen(e->info.sdkVersion, sizeof e->info.sdkVersion)));
    return kResultOk;
}

tresult PluginFactory::createInstance(const int8* cid, const int8* iid, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;
    *obj = nullptr;
    // The out pointer was cleared before these checks, so both early refusals leave the host a
    // null pointer.
    if (cid == nullptr || iid == nullptr)
        return kInvalidArgument;
    for (const Entry& e : classes) {
        if (std::memcmp(cid, e.info.cid, 16) != 0)
            continue;
        // An exception must not unwind into a host that knows nothing of C++.
        FUnknown* instance = nullptr;
        try {
            instance = e.create(nullptr);
        } catch (...) {
            return kOutOfMemory;
        }
        if (instance == nullptr)
            return kOutOfMemory;
        // queryInterface adds the host's reference, and the release then drops the creation
        // reference; because the instance starts with one reference, a failed query leaves it with
        // none.
        const tresult result = instance->queryInterface(iid, obj);
        instance->release(); // the creation reference; the host holds its own now
        return result;
    }
    // No registered class has that ID.
    return kNoInterface;
}

tresult PluginFactory::setHostContext(FUnknown*) { return kResultOk; }

} // namespace tavrel::vst3
