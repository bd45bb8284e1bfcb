#pragma once

#include <nlohmann/json.hpp>

namespace tavrel::framework {
class IParam;
class PluginBase;
}

// The JSON object describing one parameter to the page, in plain values:
// {"default":0.0,"displayType":0,"id":0,"label":"dB","max":24.0,"min":-6.0,
//  "name":"Clipper Gain","rate":"control","step":0.1,"type":"float"}
// (the library keeps the members in key order and escapes the texts; a number
// that is not finite is written as null).
nlohmann::json BuildParamDescription(const tavrel::framework::IParam& param, int index);

// {"id":"params","params":[...]} with every parameter's description, in index
// order.
nlohmann::json BuildParamListMessage(const tavrel::framework::PluginBase& plugin);
