#pragma once

// The VST3 module entry: the factory with the plug-in's one class, whose
// instances the plug-in makes through the framework's factory hook.

#include "platform/vst3/abi/Factory.h"

// Windows modules list their exports in exports.def; elsewhere the entry
// points are the only symbols of default visibility.
#if defined(_WIN32)
#define TAVREL_VST3_EXPORT
#else
#define TAVREL_VST3_EXPORT __attribute__((visibility("default")))
#endif

namespace tavrel::vst3 {

// The framework's fixed first half of every class ID; the maker and plug-in
// codes of the plug-in's identity make the second half.
inline constexpr uint32 kClassIdPrefix1 = 0xF2AEE70Du;
inline constexpr uint32 kClassIdPrefix2 = 0x00DE4F4Eu;

// The plug-in's class ID (for this plug-in: 0xF2AEE70D, 0x00DE4F4E, 'TvRl', 'oDj6').
const Uid& PluginClassId();

} // namespace tavrel::vst3

extern "C" TAVREL_VST3_EXPORT tavrel::vst3::IPluginFactory* TAVREL_VST3_CALL GetPluginFactory();
