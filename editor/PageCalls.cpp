/*
 * Turns plug-in events into JavaScript call texts for the page and runs each through the plug-in's
 * EvaluateJavaScript. FormatPageCall builds every text and cuts it to kMaxScriptLength. Binary
 * payloads travel as base64 text, together with a size that counts the text's terminating zero.
 */
#include "editor/PageCalls.h"

#include "editor/PageProtocol.h"
#include "platform/framework/Base64.h"
#include "platform/framework/PluginBase.h"

#include <nlohmann/json.hpp>

#include <cstdarg>
#include <cstdio>
#include <string>

using tavrel::framework::PluginBase;

std::string FormatPageCall(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass consumes its list, so it gets a copy and the writing pass uses the
    // untouched original.
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    // A formatting error (negative) or an empty result leaves the text empty.
    if (needed > 0) {
        // One byte more for the terminator vsnprintf writes; the resize below drops it. "SMMFD(%i,
        // %i, %i)" with 144, 60, 100 needs 19, writes into 20 and keeps 19.
        text.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(std::min(needed, kMaxScriptLength)));
    }
    va_end(args);
    return text;
}

void PostParamValueToPage(PluginBase& plugin, int paramIdx, double value, bool normalized)
{
    if (!normalized) {
        const auto* param = plugin.GetParam(paramIdx);
        if (!param)
            return;
        value = param->ToNormalized(value);
    }
    // %f prints six decimals, so 0.5 for index 3 goes out as "SPVFD(3, 0.500000)".
    plugin.EvaluateJavaScript(FormatPageCall("SPVFD(%i, %f)", paramIdx, value).c_str());
}

void PostControlValueToPage(PluginBase& plugin, int ctrlTag, double value)
{
    plugin.EvaluateJavaScript(FormatPageCall("SCVFD(%i, %f)", ctrlTag, value).c_str());
}

namespace {

// The base64 text and the size of the buffer that holds it with its zero byte.
std::pair<std::string, int> EncodePayload(int dataSize, const void* data)
{
    // No data gives an empty text of size 1, the zero byte alone.
    if (dataSize <= 0 || data == nullptr)
        return {std::string(), 1};
    std::string text = tavrel::framework::Base64Encode(data, static_cast<std::size_t>(dataSize));
    // Three bytes encode to four characters, so the size is 5.
    const int size = static_cast<int>(text.size()) + 1;
    return {std::move(text), size};
}

} // namespace

void PostControlMessageToPage(PluginBase& plugin, int ctrlTag, int msgTag, int dataSize, const void* data)
{
    const auto [text, size] = EncodePayload(dataSize, data);
    plugin.EvaluateJavaScript(FormatPageCall("SCMFD(%i, %i, %i, \"%s\")", ctrlTag, msgTag, size, text.c_str()).c_str());
}

void PostArbitraryMessageToPage(PluginBase& plugin, int msgTag, int dataSize, const void* data)
{
    const auto [text, size] = EncodePayload(dataSize, data);
    plugin.EvaluateJavaScript(
        FormatPageCall("SAMFD(%i, %lu, \"%s\")", msgTag, static_cast<unsigned long>(size), text.c_str()).c_str());
}

void PostMidiMessageToPage(PluginBase& plugin, int status, int data1, int data2)
{
    // Each value keeps its low 8 bits, so a status of 400 is sent as 144.
    plugin.EvaluateJavaScript(FormatPageCall("SMMFD(%i, %i, %i)", status & 0xFF, data1 & 0xFF, data2 & 0xFF).c_str());
}

void PostJsonToPage(PluginBase& plugin, const nlohmann::json& value)
{
    const std::string text = value.dump();
    PostArbitraryMessageToPage(plugin, static_cast<int>(ToPageTag::Json), static_cast<int>(text.size()), text.data());
}
