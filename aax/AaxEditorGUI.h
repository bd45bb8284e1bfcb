#pragma once

// The AAX editor object: it keeps the host's view container in the plug-in's
// AAX view interface while the editor is open and forwards control highlights.
// Resizes reach the container through the parameters object (IPlugAAX).

#include "platform/aax/AaxEffectGUI.h"
#include "platform/framework/AaxViewInterface.h"

namespace tavrel::aax {

class AAX_CEffectGUI_IPLUG final : public AAX_CEffectGUI {
public:
    // The effect-GUI creation callback.
    static void* Create();

    // AAX_ERROR_INVALID_PARAMETER_ID when the plug-in offers no view interface.
    AAX_Result SetControlHighlightInfo(AAX_CParamID id, AAX_CBoolean highlighted, std::int32_t colour) override;

private:
    void CreateViewContents() override;
    void DeleteViewContents() override;
    framework::IPlugAAXView_Interface* ViewInterface() const;
};

} // namespace tavrel::aax
