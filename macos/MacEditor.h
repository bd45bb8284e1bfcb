#pragma once

// The plug-in's editor on macOS: the editor's top view holding the web view,
// with the plug-in as the web view's owner. Web-view-ready runs the editor
// initialisation (LoadEditorPage), page-loaded runs HandlePageLoaded and each
// page message goes to DispatchPageMessage.

#include "macos/MacWebView.h"

namespace tavrel::macos {

class MacEditor;

// The editor's top view: its initialiser opens the web view at (0, 0, width,
// height) and holds it as its subview.
class IPlugWkWebViewEditorDelegateHelper final : public webkit::NSView {
public:
    IPlugWkWebViewEditorDelegateHelper(MacEditor* delegate, IWebViewImpl& impl, float width, float height);
    MacEditor* mDelegate;
};

class MacEditor {
public:
    MacEditor(framework::PluginBase& plugin, webkit::WKProcessPool& engine, editor::WebViewSettings settings = {});
    ~MacEditor();
    MacEditor(const MacEditor&) = delete;
    MacEditor& operator=(const MacEditor&) = delete;

    // Opens the editor at the plug-in's editor size into the host's view (none
    // in tests); returns the top view.
    std::shared_ptr<webkit::NSView> Open(webkit::NSView* parent);
    // Detaches the web view from the plug-in first, so that no call to the
    // page is in flight, then releases it.
    void Close();
    IWebViewImpl& Impl() { return impl; }
    editor::WebViewOwner& Owner() { return owner; }

private:
    framework::PluginBase& plugin;
    editor::PluginWebViewOwner owner;
    IWebViewImpl impl;
    std::shared_ptr<IPlugWkWebViewEditorDelegateHelper> topView;
};

} // namespace tavrel::macos
