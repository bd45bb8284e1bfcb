#pragma once

// Everything of our VST3 declarations in one include.

#include "platform/vst3/abi/AudioProcessor.h"
#include "platform/vst3/abi/Base.h"
#include "platform/vst3/abi/Component.h"
#include "platform/vst3/abi/EditController.h"
#include "platform/vst3/abi/Host.h"
#include "platform/vst3/abi/Object.h"
#include "platform/vst3/abi/PlugView.h"
#include "platform/vst3/abi/Factory.h"
#include "platform/vst3/abi/Stream.h"
#include "platform/vst3/abi/Strings.h"
#include "platform/vst3/abi/Units.h"
