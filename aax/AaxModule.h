#pragma once

// The AAX module's registration entry: the host hands it a collection to fill.

#include "platform/aax/AaxInterfaces.h"

extern "C" tavrel::aax::AAX_Result GetEffectDescriptions(tavrel::aax::AAX_ICollection* collection);
