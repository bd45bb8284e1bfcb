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

// What the web view tells its owner and asks of it.
class WebViewOwner {
public:
    virtual ~WebViewOwner() = default;
    virtual void OnWebViewReady() = 0;
    virtual void OnWebContentLoaded() = 0;
    virtual void OnMessageFromWebView(const char* jsonText) = 0;
    virtual bool OnCanNavigateToURL(const char* url) = 0;
    virtual bool OnCanDownloadMIMEType(const char* mimeType) = 0;
    virtual void OnGetLocalDownloadPathForFile(const char* fileName, std::string& localPath) = 0;
    virtual void OnDownloadedFile(const char* path) = 0;
    virtual void OnFailedToDownloadFile(const char* path) = 0;
    virtual void OnReceivedData(std::size_t numBytesReceived, std::size_t totalNumBytes) = 0;
};

// The plug-in as owner: page loading, page-loaded hook and message dispatch
// go to the framework; navigation is allowed, downloads are not.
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
    bool OnCanNavigateToURL(const char*) override { return true; }
    bool OnCanDownloadMIMEType(const char*) override { return false; }
    void OnGetLocalDownloadPathForFile(const char* fileName, std::string& localPath) override
    {
        localPath = fileName ? fileName : "";
    }
    void OnDownloadedFile(const char*) override {}
    void OnFailedToDownloadFile(const char*) override {}
    void OnReceivedData(std::size_t, std::size_t) override {}

private:
    framework::PluginBase& plugin;
};

} // namespace tavrel::editor
