/*
 * Builds the module's plug-in factory and hands it to hosts through GetPluginFactory. The factory
 * and class descriptions are filled from the framework's plug-in identity. The single registered
 * class creates a Vst3Plugin around a plug-in made by the framework's factory hook. The factory
 * pointer stays cached in moduleFactory until the factory's destruction callback clears it, so
 * repeated calls share one factory while it lives.
 */
#include "platform/vst3/wrapper/ModuleEntry.h"

#include "platform/framework/PluginFactoryHook.h"
#include "platform/vst3/abi/Strings.h"
#include "platform/vst3/wrapper/PluginFactory.h"
#include "platform/vst3/wrapper/Vst3Plugin.h"

#include <cstring>

using namespace tavrel::vst3;
using tavrel::framework::GetPluginIdentity;
using tavrel::framework::InstanceInfo;

namespace {

// Not published; hosts show them empty.
constexpr const char* kMakerUrl = "";
constexpr const char* kMakerEmail = "";
// The SDK version hosts see in the class description.
constexpr const char* kSdkVersion = "VST 3.7.12";

PluginFactory* moduleFactory = nullptr;

PFactoryInfo MakeFactoryInfo()
{
    PFactoryInfo info{};
    CopyString8(info.vendor, sizeof info.vendor, GetPluginIdentity().makerName);
    CopyString8(info.url, sizeof info.url, kMakerUrl);
    CopyString8(info.email, sizeof info.email, kMakerEmail);
    info.flags = PFactoryInfo::kUnicode;
    return info;
}

PClassInfo2 MakeClassInfo()
{
    const auto& identity = GetPluginIdentity();
    PClassInfo2 info{};
    std::memcpy(info.cid, PluginClassId().bytes, sizeof info.cid);
    info.cardinality = kManyInstances;
    CopyString8(info.category, sizeof info.category, kVstAudioEffectClass);
    CopyString8(info.name, sizeof info.name, identity.pluginName);
    info.classFlags = kSimpleModeSupported;
    CopyString8(info.subCategories, sizeof info.subCategories, identity.vst3Subcategories);
    CopyString8(info.vendor, sizeof info.vendor, "");
    CopyString8(info.version, sizeof info.version, identity.versionText);
    CopyString8(info.sdkVersion, sizeof info.sdkVersion, kSdkVersion);
    return info;
}

// The factory asks the returned object for the interface the host wants.
FUnknown* CreateInstance(void*)
{
    auto* wrapper = new Vst3Plugin(tavrel::framework::CreatePlugin(InstanceInfo{}));
    return static_cast<IAudioProcessor*>(wrapper);
}

} // namespace

const Uid& tavrel::vst3::PluginClassId()
{
    // A function-local static, built once on the first call, with the same bytes returned
    // afterwards: the two fixed prefixes come first, then the maker and plug-in codes.
    static const Uid id = MakeUid(kClassIdPrefix1, kClassIdPrefix2, static_cast<uint32>(GetPluginIdentity().mfrId),
                                  static_cast<uint32>(GetPluginIdentity().uniqueId));
    return id;
}

extern "C" TAVREL_VST3_EXPORT IPluginFactory* TAVREL_VST3_CALL GetPluginFactory()
{
    // Later calls hand out the cached factory with one more reference, so that each caller's
    // release is matched.
    if (moduleFactory != nullptr) {
        moduleFactory->addRef();
        return moduleFactory;
    }
    static const PClassInfo2 classInfo = MakeClassInfo();
    // The callback clears the cache when the last reference goes, so the next call builds a fresh
    // factory instead of returning a deleted one.
    moduleFactory = new PluginFactory(MakeFactoryInfo(), [] { moduleFactory = nullptr; });
    moduleFactory->RegisterClass(classInfo, &CreateInstance);
    return moduleFactory;
}
