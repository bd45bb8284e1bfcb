#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tavrel::framework {
class IParam;
class PluginBase;
}

// Appends the JSON text describing one parameter to the page:
// {"id":0, "name":"Clipper Gain", "type":"float", "min":-6.000000, ...,"label":"dB"}
void BuildParamDescription(const tavrel::framework::IParam& param, std::string& text, int index);

// {"id":"params","params":[...]} with every parameter's description read back
// as JSON. A description that does not read back (a name needing escapes, a
// number that is not finite) is built as a JSON object instead, so the list
// always holds every parameter.
nlohmann::json BuildParamListMessage(const tavrel::framework::PluginBase& plugin);
