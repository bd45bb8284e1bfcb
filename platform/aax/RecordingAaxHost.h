#pragma once

// A host of our own that records what a module tells it: the collection with
// its effect descriptors, components and property maps, host services that
// keep assertion reports, an automation delegate that keeps set-value
// requests, a view container that keeps size requests, and the host's string
// objects that notifications carry. Failures can be injected where the
// description's failure rules need them.

#include "platform/aax/AaxEffectParameters.h"
#include "platform/aax/AaxInterfaces.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavrel::aax {

class RecordingPropertyMap final : public AAX_IPropertyMap {
public:
    AAX_Result AddProperty(AAX_EProperty property, AAX_CPropertyValue value) override;
    // Last value set for each property.
    std::map<AAX_EProperty, AAX_CPropertyValue> properties;
};

struct RecordedMidiNode {
    std::int32_t fieldIndex;
    AAX_EMIDINodeType type;
    std::string name;
    std::uint32_t channelMask;
};

class RecordingComponentDescriptor final : public AAX_IComponentDescriptor {
public:
    AAX_Result AddAudioIn(std::int32_t fieldIndex) override;
    AAX_Result AddAudioOut(std::int32_t fieldIndex) override;
    AAX_Result AddAuxOutputStem(std::int32_t fieldIndex, std::uint32_t stemFormat, const char* name) override;
    AAX_Result AddSideChainIn(std::int32_t fieldIndex) override;
    AAX_Result AddMeters(std::int32_t fieldIndex, const AAX_CTypeID* meterIds, std::uint32_t count) override;
    AAX_Result AddMIDINode(std::int32_t fieldIndex, AAX_EMIDINodeType type, const char* name,
                           std::uint32_t channelMask) override;
    AAX_IPropertyMap* NewPropertyMap() override;
    AAX_Result AddProcessProc(AAX_IPropertyMap* properties) override;

    int audioIns = 0;
    int audioOuts = 0;
    std::vector<std::uint32_t> auxOutputStems;
    int sideChainIns = 0;
    std::vector<AAX_CTypeID> meters;
    std::vector<RecordedMidiNode> midiNodes;
    // The property map registered with the processing, none until then.
    const RecordingPropertyMap* processProperties = nullptr;
    // Result of AddProcessProc (failure injection).
    AAX_Result processProcResult = AAX_SUCCESS;

private:
    std::vector<std::unique_ptr<RecordingPropertyMap>> maps;
};

class RecordingEffectDescriptor final : public AAX_IEffectDescriptor {
public:
    AAX_IComponentDescriptor* NewComponentDescriptor() override;
    AAX_Result AddComponent(AAX_IComponentDescriptor* component) override;
    AAX_Result AddName(const char* name) override;
    AAX_Result AddCategory(std::uint32_t category) override;
    AAX_Result AddProcPtr(AAX_CreateObjectProc proc, AAX_EProcPtrID id) override;

    std::vector<std::string> names;
    std::vector<std::uint32_t> categories;
    // Components in the order they were added.
    std::vector<const RecordingComponentDescriptor*> components;
    std::map<AAX_EProcPtrID, AAX_CreateObjectProc> procs;
    // Components whose AddProcessProc fails, by creation order (0 = first).
    std::map<int, AAX_Result> failProcessProcOf;

private:
    std::vector<std::unique_ptr<RecordingComponentDescriptor>> made;
};

class RecordingHostServices final : public AAX_IHostServices {
public:
    AAX_Result HandleAssertFailure(const char* file, std::int32_t line, const char* note) override;
    std::vector<std::string> assertionNotes;
};

class RecordingCollection final : public AAX_ICollection {
public:
    AAX_IEffectDescriptor* NewDescriptor() override;
    AAX_Result AddEffect(const char* effectId, AAX_IEffectDescriptor* descriptor) override;
    AAX_Result SetManufacturerName(const char* name) override;
    AAX_Result AddPackageName(const char* name) override;
    AAX_Result SetPackageVersion(std::uint32_t version) override;
    AAX_IHostServices* GetHostServices() override;

    // Every call that reached the collection, by name, in order.
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, const RecordingEffectDescriptor*>> effects;
    std::string manufacturerName;
    std::vector<std::string> packageNames;
    std::uint32_t packageVersion = 0;
    RecordingHostServices hostServices;

    // Failure injection and host variants.
    bool canMakeDescriptor = true;
    bool offersHostServices = true;
    // Applied to every descriptor made from now on.
    std::map<int, AAX_Result> failProcessProcOf;

    // The descriptor made last, or none.
    RecordingEffectDescriptor* LastDescriptor() { return made.empty() ? nullptr : made.back().get(); }

private:
    std::vector<std::unique_ptr<RecordingEffectDescriptor>> made;
};

class RecordingAutomationDelegate final : public AAX_IAutomationDelegate {
public:
    AAX_Result PostSetValueRequest(AAX_CParamID id, double normalizedValue) override;
    std::vector<std::pair<std::string, double>> requests;
};

// A string as the host hands it over (a track name): any bytes, NUL-terminated.
class RecordingAaxString final : public AAX_IString {
public:
    explicit RecordingAaxString(std::string bytes = {}) : text(std::move(bytes)) {}
    std::uint32_t Length() const override { return static_cast<std::uint32_t>(text.size()); }
    std::uint32_t MaxLength() const override { return 0xFFFFFFFFu; }
    const char* Get() const override { return text.c_str(); }
    void Set(const char* bytes) override { text = bytes ? bytes : ""; }

private:
    std::string text;
};

class RecordingViewContainer final : public AAX_IViewContainer {
public:
    AAX_Result SetViewSize(const AAX_Point& size) override;
    std::vector<AAX_Point> sizes;
};

} // namespace tavrel::aax
