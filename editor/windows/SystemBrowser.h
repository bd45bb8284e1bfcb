#pragma once

// A link of the editor page that asks for a new window opens in the user's
// browser rather than in a second web view.

#include "platform/webview2/WinApi.h"

namespace tavrel::editor {

// The two shell calls this takes: the system's own, unless a test (which
// must not start a browser) puts recording ones in their place.
struct ShellCalls {
    decltype(&InternetGetConnectedState) internetGetConnectedState = &InternetGetConnectedState;
    decltype(&ShellExecuteW) shellExecute = &ShellExecuteW;
};

// While InternetGetConnectedState reports a network connection, opens `uri`
// with ShellExecuteW (verb "open", `parent` as its owner window, shown
// normally). True when the shell took it (a result above 32), so the request
// is handled; false otherwise, also for a null `uri`, leaving the request to
// the web view's default handling.
bool OpenInSystemBrowser(HWND parent, LPCWSTR uri, const ShellCalls& calls = {});

} // namespace tavrel::editor
