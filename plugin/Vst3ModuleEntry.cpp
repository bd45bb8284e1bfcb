/*
 * Hands hosts one shared VST3 factory that lists a single audio-effect class and builds its
 * instances through CreateInstance. GetPluginFactory makes the factory on its first call and
 * afterwards adds a reference to the same one. The factory's release callback clears the pointer,
 * so a call after the last release builds a fresh factory. Each instance comes from
 * CreatePluginInstance, which serialises construction under a process-wide mutex, and is wrapped
 * in a Vst3Plugin before the host sees it.
 */
#include "plugin/Vst3ModuleEntry.h"

#include "platform/vst3/abi/Strings.h"
#include "platform/vst3/wrapper/PluginFactory.h"
#include "platform/vst3/wrapper/Vst3Plugin.h"
#include "plugin/TavrelBorvikRv3.h"

#include <mutex>

using namespace tavrel::vst3;
using tavrel::framework::FourCharCode;
using tavrel::framework::InstanceInfo;

const Uid kTavrelBorvikRv3ClassId = MakeUid(0xF2AEE70Du, 0x00DE4F4Eu, static_cast<uint32>(FourCharCode("TvRl")),
                                            static_cast<uint32>(FourCharCode("oDj6")));

namespace {

// Not published; hosts show them empty.
constexpr const char* kMakerUrl = "";
constexpr const char* kMakerEmail = "";

// Non-null while a factory is alive; the release callback given to it in GetPluginFactory resets
// this to null.
PluginFactory* moduleFactory = nullptr;

PFactoryInfo MakeFactoryInfo()
{
    PFactoryInfo info{};
    CopyString8(info.vendor, sizeof info.vendor, kMakerName);
    CopyString8(info.url, sizeof info.url, kMakerUrl);
    CopyString8(info.email, sizeof info.email, kMakerEmail);
    info.flags = PFactoryInfo::kUnicode;
    return info;
}

PClassInfo2 MakeClassInfo()
{
    PClassInfo2 info{};
    std::memcpy(info.cid, kTavrelBorvikRv3ClassId.bytes, sizeof info.cid);
    info.cardinality = kManyInstances;
    CopyString8(info.category, sizeof info.category, kVstAudioEffectClass);
    CopyString8(info.name, sizeof info.name, kPluginName);
    info.classFlags = kSimpleModeSupported;
    CopyString8(info.subCategories, sizeof info.subCategories, "Fx|Dynamics");
    CopyString8(info.vendor, sizeof info.vendor, "");
    CopyString8(info.version, sizeof info.version, kVersionText);
    CopyString8(info.sdkVersion, sizeof info.sdkVersion, "VST 3.7.12");
    return info;
}

// The factory asks the returned object for the interface the host wants.
FUnknown* CreateInstance(void*)
{
    auto* wrapper = new Vst3Plugin(CreatePluginInstance(InstanceInfo{}));
    // The conversion goes through IAudioProcessor, so the FUnknown the factory returns is that
    // interface's base within the wrapper.
    return static_cast<IAudioProcessor*>(wrapper);
}

} // namespace

std::unique_ptr<TavrelBorvikRv3> CreatePluginInstance(const InstanceInfo& info)
{
    // Made on first use and destroyed with the module's static objects.
    static std::mutex creationLock;
    std::lock_guard lock(creationLock);
    return std::make_unique<TavrelBorvikRv3>(info);
}

extern "C" TAVREL_VST3_EXPORT IPluginFactory* GetPluginFactory()
{
    // A repeat call hands out the existing factory with one more reference for the caller to
    // release.
    if (moduleFactory != nullptr) {
        moduleFactory->addRef();
        return moduleFactory;
    }
    // Built once per process and registered with every factory made afterwards.
    static const PClassInfo2 classInfo = MakeClassInfo();
    moduleFactory = new PluginFactory(MakeFactoryInfo(), [] { moduleFactory = nullptr; });
    moduleFactory->RegisterClass(classInfo, &CreateInstance);
    return moduleFactory;
}
