/*
 * Connects the host's editor object to the plug-in's AAX view. Opening the view hands the host's
 * container to the view interface, and closing it takes the container back. Highlight requests are
 * forwarded with the parameter identifier turned back into an index. The view interface is looked
 * up on every call through the effects parameters object, so these calls do nothing, or return an
 * error, when that object is not an IPlugAAX.
 */
#include "aax/AaxEditorGUI.h"

#include "aax/IPlugAAX.h"

#include <cstdlib>

namespace tavrel::aax {

void* AAX_CEffectGUI_IPLUG::Create() { return static_cast<AAX_IEffectGUI*>(new AAX_CEffectGUI_IPLUG); }

framework::IPlugAAXView_Interface* AAX_CEffectGUI_IPLUG::ViewInterface() const
{
    auto* effect = dynamic_cast<IPlugAAX*>(GetEffectParameters());
    return effect ? effect->Plugin().ProvideAaxView() : nullptr;
}

void AAX_CEffectGUI_IPLUG::CreateViewContents()
{
    if (framework::IPlugAAXView_Interface* view = ViewInterface())
        view->SetViewContainer(GetViewContainer());
}

void AAX_CEffectGUI_IPLUG::DeleteViewContents()
{
    // Clearing the container makes later resizes from the plug-in return false instead of reaching
    // a closed view.
    if (framework::IPlugAAXView_Interface* view = ViewInterface())
        view->SetViewContainer(nullptr);
}

AAX_Result AAX_CEffectGUI_IPLUG::SetControlHighlightInfo(AAX_CParamID id, AAX_CBoolean highlighted, std::int32_t colour)
{
    framework::IPlugAAXView_Interface* view = ViewInterface();
    if (view == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    // Identifiers are the parameter index plus one; anything else is index -1.
    char* end = nullptr;
    const long number = id ? std::strtol(id, &end, 10) : 0;
    // Example: "3" gives index 2, while "", "0", "3x" or a null id give -1; the upper bound keeps
    // the int conversion in range.
    const bool valid = id && *id && end && *end == '\0' && number >= 1 && number <= 1000000;
    view->SetControlHighlightInfo(valid ? static_cast<int>(number) - 1 : -1, highlighted != 0, colour);
    return AAX_SUCCESS;
}

} // namespace tavrel::aax
