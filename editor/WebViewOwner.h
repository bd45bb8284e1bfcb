#pragma once

// What every platform's web view shares with its owner: the settings the
// editor delegate gives it, the notifications it sends and the questions it
// asks, and the plug-in as that owner.

#include "platform/framework/PluginBase.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace tavrel::editor {

// Set once by the editor delegate; nothing in the plug-in changes them.
struct WebViewSettings {
    bool opaque = true;
    bool enableDevTools = false;
    std::string customUrlScheme;
};

// What the web view tells its owner and asks of it. Every owner allows
// navigation and refuses downloads unless it says otherwise, so the download
// notifications come only to an owner that accepts one.
class WebViewOwner {
public:
    virtual ~WebViewOwner() = default;
    virtual void OnWebViewReady() = 0;
    virtual void OnWebContentLoaded() = 0;
    virtual void OnMessageFromWebView(const char* jsonText) = 0;
    virtual bool OnCanNavigateToURL(const char* url) { return true; }
    virtual bool OnCanDownloadMIMEType(const char* mimeType) { return false; }
    // The proposed file name, as given.
    virtual void OnGetLocalDownloadPathForFile(const char* fileName, std::string& localPath)
    {
        localPath = fileName ? fileName : "";
    }
    virtual void OnDownloadedFile(const char* path) {}
    virtual void OnFailedToDownloadFile(const char* path) {}
    virtual void OnReceivedData(std::size_t numBytesReceived, std::size_t totalNumBytes) {}
};

// The plug-in as owner: page loading, page-loaded hook and message dispatch
// go to the framework.
class PluginWebViewOwner final : public WebViewOwner {
public:
    explicit PluginWebViewOwner(framework::PluginBase& plugin) : plugin(plugin) {}
    void OnWebViewReady() override { plugin.OnWebViewReady(); }
    void OnWebContentLoaded() override { plugin.OnWebContentLoaded(); }
    void OnMessageFromWebView(const char* jsonText) override
    {
        const char* text = jsonText ? jsonText : "";
        plugin.OnMessageFromWebView(text, std::strlen(text));
    }

private:
    framework::PluginBase& plugin;
};

} // namespace tavrel::editor
