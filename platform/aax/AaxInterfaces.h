#pragma once

// The host-side interfaces an AAX module talks to while it describes itself
// (collection, effect and component descriptors, property map, host services)
// and while its editor is open (view container). The host implements them.

#include "platform/aax/AaxTypes.h"

#include <cstdint>

namespace tavrel::aax {

// Creation callback: returns a new object that the host then owns
// (an AAX_IEffectParameters or an AAX_IEffectGUI, by its identifier).
using AAX_CreateObjectProc = void* (*)();

class AAX_IHostServices {
public:
    // Reports a failed assertion of the plug-in to the host's log.
    virtual AAX_Result HandleAssertFailure(const char* file, std::int32_t line, const char* note) = 0;

protected:
    ~AAX_IHostServices() = default;
};

class AAX_IPropertyMap {
public:
    virtual AAX_Result AddProperty(AAX_EProperty property, AAX_CPropertyValue value) = 0;

protected:
    ~AAX_IPropertyMap() = default;
};

// One processing configuration of the effect. The descriptor owns the
// component descriptors and property maps it hands out.
class AAX_IComponentDescriptor {
public:
    virtual AAX_Result AddAudioIn(std::int32_t fieldIndex) = 0;
    virtual AAX_Result AddAudioOut(std::int32_t fieldIndex) = 0;
    virtual AAX_Result AddAuxOutputStem(std::int32_t fieldIndex, std::uint32_t stemFormat, const char* name) = 0;
    virtual AAX_Result AddSideChainIn(std::int32_t fieldIndex) = 0;
    virtual AAX_Result AddMeters(std::int32_t fieldIndex, const AAX_CTypeID* meterIds, std::uint32_t count) = 0;
    virtual AAX_Result AddMIDINode(std::int32_t fieldIndex, AAX_EMIDINodeType type, const char* name,
                                   std::uint32_t channelMask) = 0;
    virtual AAX_IPropertyMap* NewPropertyMap() = 0;
    // Registers the native processing of this component with its properties.
    virtual AAX_Result AddProcessProc(AAX_IPropertyMap* properties) = 0;

protected:
    ~AAX_IComponentDescriptor() = default;
};

// One effect. The collection owns the descriptors it hands out.
class AAX_IEffectDescriptor {
public:
    virtual AAX_IComponentDescriptor* NewComponentDescriptor() = 0;
    virtual AAX_Result AddComponent(AAX_IComponentDescriptor* component) = 0;
    virtual AAX_Result AddName(const char* name) = 0;
    virtual AAX_Result AddCategory(std::uint32_t category) = 0;
    virtual AAX_Result AddProcPtr(AAX_CreateObjectProc proc, AAX_EProcPtrID id) = 0;

protected:
    ~AAX_IEffectDescriptor() = default;
};

// What the module's registration entry fills.
class AAX_ICollection {
public:
    // None when the host cannot make one.
    virtual AAX_IEffectDescriptor* NewDescriptor() = 0;
    virtual AAX_Result AddEffect(const char* effectId, AAX_IEffectDescriptor* descriptor) = 0;
    virtual AAX_Result SetManufacturerName(const char* name) = 0;
    virtual AAX_Result AddPackageName(const char* name) = 0;
    virtual AAX_Result SetPackageVersion(std::uint32_t version) = 0;
    // None when the host offers no services.
    virtual AAX_IHostServices* GetHostServices() = 0;

protected:
    ~AAX_ICollection() = default;
};

// A text the host owns and hands to the plug-in, such as a track name: bytes
// that end with a NUL, Length() of them before it.
class AAX_IString {
public:
    virtual std::uint32_t Length() const = 0;
    virtual std::uint32_t MaxLength() const = 0;
    virtual const char* Get() const = 0;
    virtual void Set(const char* text) = 0;

protected:
    ~AAX_IString() = default;
};

struct AAX_Point {
    float vert = 0.0f;
    float horz = 0.0f;
};

// The host's window that holds the plug-in's editor view.
class AAX_IViewContainer {
public:
    virtual AAX_Result SetViewSize(const AAX_Point& size) = 0;

protected:
    ~AAX_IViewContainer() = default;
};

} // namespace tavrel::aax
