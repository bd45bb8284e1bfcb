#include "editor/ParamDescriptions.h"

#include "platform/framework/PluginBase.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

using tavrel::framework::IParam;
using tavrel::framework::PluginBase;

namespace {

constexpr std::size_t kPieceLimit = 8192;

void AppendPiece(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendPiece(std::string& text, const char* format, ...)
{
    char piece[kPieceLimit];
    va_list args;
    va_start(args, format);
    std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    text += piece;
}

const char* KindName(IParam::Kind kind)
{
    switch (kind) {
    case IParam::Kind::Bool: return "bool";
    case IParam::Kind::Enum: return "enum";
    case IParam::Kind::Double: return "float";
    default: return nullptr;
    }
}

// Every parameter has the linear shape, whose display type is 0.
constexpr int kLinearDisplayType = 0;

// Empty when the current value has a display text of its own, else the unit.
std::string Label(const IParam& param)
{
    const double whole = std::trunc(param.Value());
    const auto& texts = param.GetDisplayTexts();
    if (auto it = texts.find(whole); it != texts.end() && !it->second.empty())
        return "";
    return param.GetLabel();
}

} // namespace

void BuildParamDescription(const IParam& param, std::string& text, int index)
{
    AppendPiece(text, "{");
    AppendPiece(text, "\"id\":%i, ", index);
    AppendPiece(text, "\"name\":\"%s\", ", param.GetName().c_str());
    if (const char* kind = KindName(param.GetKind()))
        AppendPiece(text, "\"type\":\"%s\", ", kind);
    AppendPiece(text, "\"min\":%f, ", param.GetMin());
    AppendPiece(text, "\"max\":%f, ", param.GetMax());
    AppendPiece(text, "\"default\":%f, ", param.GetDefault());
    AppendPiece(text, "\"step\":%f, ", param.GetStep());
    AppendPiece(text, "\"rate\":\"control\",");
    AppendPiece(text, "\"displayType\":%i,", kLinearDisplayType);
    AppendPiece(text, "\"label\":\"%s\"", Label(param).c_str());
    AppendPiece(text, "}");
}

nlohmann::json BuildParamListMessage(const PluginBase& plugin)
{
    nlohmann::json message;
    message["id"] = "params";
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < plugin.NParams(); ++i) {
        const IParam& param = *plugin.GetParam(i);
        std::string text;
        BuildParamDescription(param, text, i);
        try {
            list.push_back(nlohmann::json::parse(text, nullptr, true, false));
        } catch (const nlohmann::json::exception&) {
            nlohmann::json entry;
            entry["id"] = i;
            entry["name"] = param.GetName();
            if (const char* kind = KindName(param.GetKind()))
                entry["type"] = kind;
            entry["min"] = param.GetMin();
            entry["max"] = param.GetMax();
            entry["default"] = param.GetDefault();
            entry["step"] = param.GetStep();
            entry["rate"] = "control";
            entry["displayType"] = kLinearDisplayType;
            entry["label"] = Label(param);
            list.push_back(std::move(entry));
        }
    }
    message["params"] = std::move(list);
    return message;
}
