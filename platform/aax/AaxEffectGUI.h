#pragma once

// The effect's editor object as the host sees it, and the SDK's base that
// keeps the host's view container and the effect's parameters object.

#include "platform/aax/AaxEffectParameters.h"
#include "platform/aax/AaxInterfaces.h"
#include "platform/aax/AaxTypes.h"

#include <cstdint>

namespace tavrel::aax {

class AAX_IEffectGUI {
public:
    virtual ~AAX_IEffectGUI() = default;
    // The effect's parameters object, before any view is shown.
    virtual AAX_Result Initialize(AAX_IEffectParameters* effectParameters) = 0;
    // The host's window for the view; none when the view closes.
    virtual AAX_Result SetViewContainer(AAX_IViewContainer* container) = 0;
    // The host marks a parameter's control (e.g. while it is automated).
    virtual AAX_Result SetControlHighlightInfo(AAX_CParamID id, AAX_CBoolean highlighted, std::int32_t colour) = 0;
};

class AAX_CEffectGUI : public AAX_IEffectGUI {
public:
    AAX_Result Initialize(AAX_IEffectParameters* effectParameters) override
    {
        parameters = effectParameters;
        return AAX_SUCCESS;
    }
    AAX_Result SetViewContainer(AAX_IViewContainer* container) override
    {
        if (viewContainer)
            DeleteViewContents();
        viewContainer = container;
        if (viewContainer)
            CreateViewContents();
        return AAX_SUCCESS;
    }
    AAX_Result SetControlHighlightInfo(AAX_CParamID, AAX_CBoolean, std::int32_t) override { return AAX_SUCCESS; }

protected:
    virtual void CreateViewContents() {}
    virtual void DeleteViewContents() {}
    AAX_IEffectParameters* GetEffectParameters() const { return parameters; }
    AAX_IViewContainer* GetViewContainer() const { return viewContainer; }

private:
    AAX_IEffectParameters* parameters = nullptr;
    AAX_IViewContainer* viewContainer = nullptr;
};

} // namespace tavrel::aax
