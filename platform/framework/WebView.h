#pragma once

#include <cmath>

namespace tavrel::framework {

// The draw scale the editor is sized by. One that no display gives acts as 1,
// the editor's own pixels: not finite, 0 or negative, or beyond a factor of
// kMaxDrawScale either way (displays give 1 to about 5 and a host's zoom a
// fraction, while 1e30 or 1e-30 sizes no window and overflows whole pixels).
inline constexpr float kMaxDrawScale = 16.0f;

inline float UsableDrawScale(float scale)
{
    return std::isfinite(scale) && scale >= 1.0f / kMaxDrawScale && scale <= kMaxDrawScale ? scale : 1.0f;
}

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
    // editor's draw scale. The view takes the rectangle times the scale, once
    // (a scale UsableDrawScale refuses counts as 1); callers never hand it a
    // rectangle already scaled.
    virtual void SetWebViewBounds(float x, float y, float width, float height, float scale) = 0;
};

} // namespace tavrel::framework
