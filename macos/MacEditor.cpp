/*
 * Opens and closes the plug-in's macOS editor. Open closes any earlier editor, attaches the web
 * view to the plug-in, then builds the top view, whose constructor opens the web view at the
 * editor size. Close undoes this in reverse, detaching from the plug-in before the web view is
 * released. topView being set is what marks the editor as open.
 */
#include "macos/MacEditor.h"

namespace tavrel::macos {

IPlugWkWebViewEditorDelegateHelper::IPlugWkWebViewEditorDelegateHelper(MacEditor* delegate, IWebViewImpl& impl,
                                                                       float width, float height)
    : webkit::NSView(webkit::CGRect{0.0, 0.0, width, height}),
      mDelegate(delegate)
{
    // OpenWebView fires the owner's ready notification before it returns, so the page load begins
    // inside this constructor.
    impl.OpenWebView(this, 0.0f, 0.0f, width, height, 1.0f);
    addSubview(impl.WebView());
}

MacEditor::MacEditor(framework::PluginBase& plugin, webkit::WKProcessPool& engine, editor::WebViewSettings settings)
    : plugin(plugin),
      owner(plugin),
      impl(owner, std::move(settings), engine)
{
}

MacEditor::~MacEditor() { Close(); }

std::shared_ptr<webkit::NSView> MacEditor::Open(webkit::NSView* parent)
{
    // Reopening first releases the previous top view and web view.
    Close();
    // Attached before the web view opens: its ready notification loads the
    // page through the plug-in, which needs the web view to load into.
    plugin.AttachWebView(&impl);
    const auto width = static_cast<float>(plugin.GetEditorWidth());
    const auto height = static_cast<float>(plugin.GetEditorHeight());
    topView = std::make_shared<IPlugWkWebViewEditorDelegateHelper>(this, impl, width, height);
    if (parent)
        parent->addSubview(topView);
    // OpenWebView ignores the scale, so the draw scale is applied only here.
    impl.SetWebViewBounds(0.0f, 0.0f, width, height, plugin.GetDrawScale());
    return topView;
}

void MacEditor::Close()
{
    // A second Close, or the destructor's Close after one, returns here.
    if (!topView)
        return;
    plugin.AttachWebView(nullptr);
    topView->removeFromSuperview();
    impl.CloseWebView();
    topView.reset();
}

} // namespace tavrel::macos
