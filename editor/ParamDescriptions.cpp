/*
 * Builds the JSON that describes the plug-in's parameters to the page. Each parameter gives one
 * object from its name, range, default, step, kind and unit, and these are gathered into a
 * "params" message in index order.
 */
#include "editor/ParamDescriptions.h"

#include "platform/framework/PluginBase.h"

#include <cmath>

using tavrel::framework::IParam;
using tavrel::framework::PluginBase;

namespace {

const char* KindName(IParam::Kind kind)
{
    switch (kind) {
    case IParam::Kind::Bool: return "bool";
    case IParam::Kind::Enum: return "enum";
    case IParam::Kind::Double: return "float";
    // Any other kind gives null, and the description then has no "type" member.
    default: return nullptr;
    }
}

// Every parameter has the linear shape, whose display type is 0.
constexpr int kLinearDisplayType = 0;

// Empty when the current value has a display text of its own, else the unit.
std::string Label(const IParam& param)
{
    // The value is truncated before lookup, so 2.7 looks up 2.0; a non-empty text there empties
    // the label.
    const double whole = std::trunc(param.Value());
    const auto& texts = param.GetDisplayTexts();
    if (auto it = texts.find(whole); it != texts.end() && !it->second.empty())
        return "";
    return param.GetLabel();
}

} // namespace

nlohmann::json BuildParamDescription(const IParam& param, int index)
{
    nlohmann::json description;
    description["id"] = index;
    description["name"] = param.GetName();
    if (const char* kind = KindName(param.GetKind()))
        description["type"] = kind;
    description["min"] = param.GetMin();
    description["max"] = param.GetMax();
    description["default"] = param.GetDefault();
    description["step"] = param.GetStep();
    description["rate"] = "control";
    description["displayType"] = kLinearDisplayType;
    description["label"] = Label(param);
    return description;
}

nlohmann::json BuildParamListMessage(const PluginBase& plugin)
{
    nlohmann::json message;
    message["id"] = "params";
    nlohmann::json list = nlohmann::json::array();
    // Every index below NParams must name a parameter, since the result is dereferenced without a
    // check.
    for (int i = 0; i < plugin.NParams(); ++i)
        list.push_back(BuildParamDescription(*plugin.GetParam(i), i));
    message["params"] = std::move(list);
    return message;
}
