#pragma once

// The VST3 module entry: the factory with the plug-in's one class, and the
// creation of instances under a process-wide lock.

#include "platform/framework/PluginBase.h"
#include "platform/vst3/abi/PluginBase.h"

#include <memory>

class TavrelBorvikRv3;

#define TAVREL_VST3_EXPORT __attribute__((visibility("default")))

// The class ID: 0xF2AEE70D, 0x00DE4F4E, the maker code 'TvRl' and the plug-in ID 'oDj6'.
extern const tavrel::vst3::Uid kTavrelBorvikRv3ClassId;

// Constructs one plug-in; construction of instances is serialised process-wide.
// An exception from the constructor passes on, with the lock released.
std::unique_ptr<TavrelBorvikRv3> CreatePluginInstance(const tavrel::framework::InstanceInfo& info);

extern "C" TAVREL_VST3_EXPORT tavrel::vst3::IPluginFactory* GetPluginFactory();
