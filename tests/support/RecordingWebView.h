#pragma once

#include "platform/framework/WebView.h"

#include <string>
#include <vector>

namespace tavrel::test {

// A web view that records what the plug-in hands it.
class RecordingWebView : public tavrel::framework::IWebView {
public:
    void LoadHTML(const char* html) override { loaded.emplace_back(html); }
    void EvaluateJavaScript(const char* script) override { scripts.emplace_back(script); }
    void SetWebViewBounds(float x, float y, float width, float height, float scale) override
    {
        // bounds stays empty and scale stays 0 until the first call; each call replaces both.
        bounds = {x, y, width, height};
        this->scale = scale;
    }

    std::vector<std::string> loaded;
    std::vector<std::string> scripts;
    std::vector<float> bounds;
    float scale = 0.0f;
};

} // namespace tavrel::test
