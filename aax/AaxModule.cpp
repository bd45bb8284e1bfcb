#include "aax/AaxModule.h"

#include "aax/AaxDescription.h"
// The description is the plug-in's configuration, which only the plug-in
// knows; instances come through the framework's factory hook.
#include "plugin/ParamTable.h"

using namespace tavrel::aax;

namespace {

AaxEffectConfig MakeEffectConfig()
{
    AaxEffectConfig effect;
    effect.effectId = "com.Tavrel.aax.TavrelBorvikRv3";
    // Mono, then stereo, as the channel configurations "1-1 2-2".
    effect.nativeTypeIds = {AAX_FourCC("IEF1"), AAX_FourCC("IEF2")};
    effect.audioSuiteTypeIds = {AAX_FourCC("IEA1"), AAX_FourCC("IEA2")};
    return effect;
}

} // namespace

extern "C" AAX_Result GetEffectDescriptions(AAX_ICollection* collection)
{
    return DescribeAaxPlugin(collection, MakePluginConfig(), MakeEffectConfig());
}
