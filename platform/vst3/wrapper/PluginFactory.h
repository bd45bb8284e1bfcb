#pragma once

// The module's factory: vendor information and a list of classes, each with
// the function that creates it.

#include "platform/vst3/abi/Object.h"
#include "platform/vst3/abi/Factory.h"

#include <functional>
#include <vector>

namespace tavrel::vst3 {

class PluginFactory final : public RefCounted<IPluginFactory3> {
public:
    // Returns a new instance holding one reference, as an FUnknown; may throw.
    using CreateFunc = FUnknown* (*)(void* context);

    // onDestroyed runs when the last reference goes, so the module can forget it.
    PluginFactory(const PFactoryInfo& info, std::function<void()> onDestroyed);
    void RegisterClass(const PClassInfo2& info, CreateFunc create);

    tresult TAVREL_VST3_CALL getFactoryInfo(PFactoryInfo* info) override;
    int32 TAVREL_VST3_CALL countClasses() override;
    tresult TAVREL_VST3_CALL getClassInfo(int32 index, PClassInfo* info) override;
    tresult TAVREL_VST3_CALL createInstance(const int8* cid, const int8* iid, void** obj) override;
    tresult TAVREL_VST3_CALL getClassInfo2(int32 index, PClassInfo2* info) override;
    tresult TAVREL_VST3_CALL getClassInfoUnicode(int32 index, PClassInfoW* info) override;
    tresult TAVREL_VST3_CALL setHostContext(FUnknown* context) override;

private:
    ~PluginFactory() override;

    struct Entry {
        PClassInfo2 info;
        CreateFunc create;
    };
    const Entry* Find(int32 index) const;

    PFactoryInfo factoryInfo;
    std::vector<Entry> classes;
    std::function<void()> onDestroyed;
};

} // namespace tavrel::vst3
