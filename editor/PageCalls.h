#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tavrel::framework {
class PluginBase;
}

// Calls to the page. Each builds one JavaScript call and runs it through the
// plug-in's web view; without a web view the call is dropped. Main thread.

// "SPVFD(index, normalised)". A plain value is constrained by the parameter
// (rounded when stepped, clamped) and normalised; an index naming no parameter
// sends nothing for a plain value.
void PostParamValueToPage(tavrel::framework::PluginBase& plugin, int paramIdx, double value, bool normalized);
// "SCVFD(tag, value)", the value unchanged.
void PostControlValueToPage(tavrel::framework::PluginBase& plugin, int ctrlTag, double value);
// "SCMFD(ctrlTag, msgTag, size, "base64")".
void PostControlMessageToPage(tavrel::framework::PluginBase& plugin, int ctrlTag, int msgTag, int dataSize,
                              const void* data);
// "SAMFD(msgTag, size, "base64")"; size counts the base64 text's zero byte.
void PostArbitraryMessageToPage(tavrel::framework::PluginBase& plugin, int msgTag, int dataSize, const void* data);
// "SMMFD(status, data1, data2)".
void PostMidiMessageToPage(tavrel::framework::PluginBase& plugin, int status, int data1, int data2);
// The value's compact text under ToPageTag::Json. Throws the JSON library's
// type error for a string that is not valid UTF-8, before anything is sent.
void PostJsonToPage(tavrel::framework::PluginBase& plugin, const nlohmann::json& value);

// Formats a call text as the senders do, cut to the longest script length.
std::string FormatPageCall(const char* format, ...) __attribute__((format(printf, 1, 2)));
