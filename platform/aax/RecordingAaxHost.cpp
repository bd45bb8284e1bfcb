/*
 * Each call stores its arguments in public fields that callers read afterwards. It answers success
 * unless it gets a null pointer, an object this host did not make, or an injected failure. Whoever
 * makes an object owns it through a unique_ptr list, so pointers handed to the module stay valid
 * as long as their maker. The collection copies failProcessProcOf into each new effect descriptor,
 * which applies it to its components by creation order.
 */
#include "platform/aax/RecordingAaxHost.h"

namespace tavrel::aax {

namespace {
// Null texts become empty strings, since constructing std::string from a null pointer is
// undefined.
std::string Text(const char* s) { return s ? s : ""; }
} // namespace

AAX_Result RecordingPropertyMap::AddProperty(AAX_EProperty property, AAX_CPropertyValue value)
{
    // A repeated property overwrites the earlier value, so only the last one is kept.
    properties[property] = value;
    return AAX_SUCCESS;
}

AAX_Result RecordingComponentDescriptor::AddAudioIn(std::int32_t)
{
    ++audioIns;
    return AAX_SUCCESS;
}

AAX_Result RecordingComponentDescriptor::AddAudioOut(std::int32_t)
{
    ++audioOuts;
    return AAX_SUCCESS;
}

AAX_Result RecordingComponentDescriptor::AddAuxOutputStem(std::int32_t, std::uint32_t stemFormat, const char*)
{
    auxOutputStems.push_back(stemFormat);
    return AAX_SUCCESS;
}

AAX_Result RecordingComponentDescriptor::AddSideChainIn(std::int32_t)
{
    ++sideChainIns;
    return AAX_SUCCESS;
}

AAX_Result RecordingComponentDescriptor::AddMeters(std::int32_t, const AAX_CTypeID* meterIds, std::uint32_t count)
{
    if (meterIds == nullptr && count > 0)
        return AAX_ERROR_NULL_OBJECT;
    // With a null array and a count of zero the range is empty and nothing is inserted.
    meters.insert(meters.end(), meterIds, meterIds + count);
    return AAX_SUCCESS;
}

AAX_Result RecordingComponentDescriptor::AddMIDINode(std::int32_t fieldIndex, AAX_EMIDINodeType type, const char* name,
                                                     std::uint32_t channelMask)
{
    midiNodes.push_back({fieldIndex, type, Text(name), channelMask});
    return AAX_SUCCESS;
}

AAX_IPropertyMap* RecordingComponentDescriptor::NewPropertyMap()
{
    maps.push_back(std::make_unique<RecordingPropertyMap>());
    return maps.back().get();
}

AAX_Result RecordingComponentDescriptor::AddProcessProc(AAX_IPropertyMap* properties)
{
    // An injected failure is returned before the map is looked up, so it shows whichever map is
    // passed.
    if (processProcResult != AAX_SUCCESS)
        return processProcResult;
    // Only maps made by this component are accepted; a map from another component, or null, gives
    // AAX_ERROR_NULL_OBJECT.
    for (const auto& map : maps) {
        if (map.get() == properties) {
            processProperties = map.get();
            return AAX_SUCCESS;
        }
    }
    return AAX_ERROR_NULL_OBJECT;
}

AAX_IComponentDescriptor* RecordingEffectDescriptor::NewComponentDescriptor()
{
    made.push_back(std::make_unique<RecordingComponentDescriptor>());
    // The index is the creation order. With failProcessProcOf holding {1: -20004}, the second
    // component made answers AddProcessProc with -20004.
    const int index = static_cast<int>(made.size()) - 1;
    if (const auto failure = failProcessProcOf.find(index); failure != failProcessProcOf.end())
        made.back()->processProcResult = failure->second;
    return made.back().get();
}

AAX_Result RecordingEffectDescriptor::AddComponent(AAX_IComponentDescriptor* component)
{
    // Only components this descriptor made are accepted, and adding the same one twice lists it
    // twice.
    for (const auto& c : made) {
        if (c.get() == component) {
            components.push_back(c.get());
            return AAX_SUCCESS;
        }
    }
    return AAX_ERROR_NULL_OBJECT;
}

AAX_Result RecordingEffectDescriptor::AddName(const char* name)
{
    names.push_back(Text(name));
    return AAX_SUCCESS;
}

AAX_Result RecordingEffectDescriptor::AddCategory(std::uint32_t category)
{
    categories.push_back(category);
    return AAX_SUCCESS;
}

AAX_Result RecordingEffectDescriptor::AddProcPtr(AAX_CreateObjectProc proc, AAX_EProcPtrID id)
{
    if (proc == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    // A second callback for the same identifier replaces the first.
    procs[id] = proc;
    return AAX_SUCCESS;
}

AAX_Result RecordingHostServices::HandleAssertFailure(const char*, std::int32_t, const char* note)
{
    assertionNotes.push_back(Text(note));
    return AAX_SUCCESS;
}

AAX_IEffectDescriptor* RecordingCollection::NewDescriptor()
{
    // The call is recorded before the failure check, so a refused request still appears in calls.
    calls.emplace_back("NewDescriptor");
    if (!canMakeDescriptor)
        return nullptr;
    made.push_back(std::make_unique<RecordingEffectDescriptor>());
    // The setting is copied now, so later changes to the collection's setting reach only
    // descriptors made afterwards.
    made.back()->failProcessProcOf = failProcessProcOf;
    return made.back().get();
}

AAX_Result RecordingCollection::AddEffect(const char* effectId, AAX_IEffectDescriptor* descriptor)
{
    calls.emplace_back("AddEffect");
    for (const auto& d : made) {
        if (d.get() == descriptor) {
            effects.emplace_back(Text(effectId), d.get());
            return AAX_SUCCESS;
        }
    }
    return AAX_ERROR_NULL_OBJECT;
}

AAX_Result RecordingCollection::SetManufacturerName(const char* name)
{
    calls.emplace_back("SetManufacturerName");
    manufacturerName = Text(name);
    return AAX_SUCCESS;
}

AAX_Result RecordingCollection::AddPackageName(const char* name)
{
    calls.emplace_back("AddPackageName");
    packageNames.push_back(Text(name));
    return AAX_SUCCESS;
}

AAX_Result RecordingCollection::SetPackageVersion(std::uint32_t version)
{
    calls.emplace_back("SetPackageVersion");
    packageVersion = version;
    return AAX_SUCCESS;
}

AAX_IHostServices* RecordingCollection::GetHostServices()
{
    calls.emplace_back("GetHostServices");
    // The services live inside the collection and stay valid as long as it does.
    return offersHostServices ? &hostServices : nullptr;
}

AAX_Result RecordingAutomationDelegate::PostSetValueRequest(AAX_CParamID id, double normalizedValue)
{
    requests.emplace_back(Text(id), normalizedValue);
    return AAX_SUCCESS;
}

AAX_Result RecordingViewContainer::SetViewSize(const AAX_Point& size)
{
    sizes.push_back(size);
    return AAX_SUCCESS;
}

} // namespace tavrel::aax
