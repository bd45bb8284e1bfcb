#pragma once

// An initialised instance of a module's first class, made as a host makes it
// straight from the factory (the module lifetime tests, which load modules
// by hand).

#include "platform/vst3/abi/Vst3.h"

namespace tavrel::vst3::test {

// The component, or null when the factory has no class or makes none.
inline IComponent* NewFirstClassInstance(IPluginFactory& factory)
{
    PClassInfo info{};
    void* obj = nullptr;
    if (factory.getClassInfo(0, &info) != kResultOk ||
        factory.createInstance(info.cid, reinterpret_cast<const int8*>(IComponent::iid.bytes), &obj) != kResultOk ||
        obj == nullptr)
        return nullptr;
    auto* component = static_cast<IComponent*>(obj);
    component->initialize(nullptr);
    return component;
}

} // namespace tavrel::vst3::test
