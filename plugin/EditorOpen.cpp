#include "plugin/TavrelBorvikRv3.h"

#include "editor/EditorPage.h"
#include "editor/PageCalls.h"
#include "editor/PageMessageDispatch.h"
#include "editor/PageProtocol.h"
#include "editor/ParamDescriptions.h"
#include "editor/page/EditorPageBase64.h"

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kCopyright = "Copyright 2026 Tavrel";

} // namespace

std::string TavrelBorvikRv3::PlugInfoMessage() const
{
    nlohmann::json info;
    info["manufacturer"] = kMakerName;
    info["name"] = kPluginName;
    info["version"] = kVersionText;
    info["copyright"] = kCopyright;
    info["buildDate"] = __DATE__;
    info["width"] = GetConfig().plugWidth;
    info["height"] = GetConfig().plugHeight;
    info["trackname"] = GetTrackName();
    info["dark"] = GetDarkMode();
    // The track name is kept as valid UTF-8 when the host gives it; the
    // replacing dump is a guard that never fails the editor's opening.
    return info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void TavrelBorvikRv3::HandleEditorOpen()
{
    for (int i = 0; i < NParams(); ++i)
        PostParamValueToPage(i, GetParam(i)->GetNormalized(), true);
    const std::string text = PlugInfoMessage();
    PostArbitraryMessageToPage(*this, static_cast<int>(ToPageTag::PlugInfo), static_cast<int>(text.size()),
                               text.data());
}

void TavrelBorvikRv3::HandlePageLoaded()
{
    try {
        PostJsonToPage(*this, BuildParamListMessage(*this));
    } catch (const nlohmann::json::exception&) {
        // Only a parameter text that is not UTF-8 could get here; the page
        // then waits for a list that never comes, but the plug-in carries on.
    }
    HandleEditorOpen();
}

void TavrelBorvikRv3::DispatchPageMessage(const char* jsonText, std::size_t size)
{
    ::DispatchPageMessage(*this, jsonText, size);
}

void TavrelBorvikRv3::PostParamValueToPage(int paramIdx, double value, bool normalized)
{
    ::PostParamValueToPage(*this, paramIdx, value, normalized);
}

void TavrelBorvikRv3::LoadEditorPage()
{
    const std::vector<char> page = DecodeEditorPage(EditorPageBase64);
    LoadHTML(page.data());
}
