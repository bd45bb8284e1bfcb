#pragma once

namespace tavrel::framework {

// The editor's web view as the plug-in sees it. Platform layers implement it
// (a recording one for tests, browser-backed ones elsewhere).
class IWebView {
public:
    virtual ~IWebView() = default;
    // Loads a NUL-terminated UTF-8 HTML text; the implementation copies it.
    virtual void LoadHTML(const char* html) = 0;
    // Runs one script in the page; the result is not waited for.
    virtual void EvaluateJavaScript(const char* script) = 0;
    // New bounds of the view: a rectangle in the editor's own pixels and the
    // editor's draw scale. The view takes the rectangle times the scale, once;
    // callers never hand it a rectangle already scaled.
    virtual void SetWebViewBounds(float x, float y, float width, float height, float scale) = 0;
};

} // namespace tavrel::framework
