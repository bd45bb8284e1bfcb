#include "editor/windows/SystemBrowser.h"

namespace tavrel::editor {

namespace {

// ShellExecuteW reports success with a value above 32; 32 and below are errors.
constexpr INT_PTR kShellExecuteSucceededAbove = 32;

// The shell's verb for opening a document or address with its application,
// in the platform's wide characters.
#ifdef _WIN32
constexpr LPCWSTR kOpenVerb = L"open";
#else
constexpr LPCWSTR kOpenVerb = u"open";
#endif

} // namespace

bool OpenInSystemBrowser(HWND parent, LPCWSTR uri, const ShellCalls& calls)
{
    DWORD flags = 0;
    if (uri == nullptr || !calls.internetGetConnectedState(&flags, 0))
        return false;
    const HINSTANCE result = calls.shellExecute(parent, kOpenVerb, uri, nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > kShellExecuteSucceededAbove;
}

} // namespace tavrel::editor
