// The Windows web view's own Win32 calls, run under Wine against the real
// system DLLs (WebView2 itself is not here): UTF-16 conversion, the space
// key's thread message, and the shell calls of a new-window request.

#include "editor/windows/SystemBrowser.h"
#include "editor/windows/WindowsWebView.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using tavrel::editor::OpenInSystemBrowser;
using tavrel::editor::ShellCalls;

TEST(WindowsWebViewWin32, TextRoundTripsThroughTheSystemConversionsAndInvalidTextBecomesEmpty)
{
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::wstring wide = L"a\u00e9\u20ac\U0001F600";
    EXPECT_EQ(tavrel::editor::Utf8ToUtf16(utf8.c_str()), wide);
    EXPECT_EQ(tavrel::editor::Utf16ToUtf8(wide.c_str()), utf8);

    // A low surrogate with no preceding high surrogate cannot be converted, so the whole result is
    // empty rather than partial.
    const wchar_t loneSurrogate[] = {L'"', 0xDC00, L'"', 0};
    EXPECT_EQ(tavrel::editor::Utf16ToUtf8(loneSurrogate), "");
    // Bytes that are not valid UTF-8 likewise give an empty wide string.
    EXPECT_EQ(tavrel::editor::Utf8ToUtf16("\xC0\xAF"), L"");
    EXPECT_EQ(tavrel::editor::Utf16ToUtf8(nullptr), "");
}

// Builds a key press with only the virtual-key code set; every other field keeps its default.
tavrel::framework::IKeyPress Key(int code)
{
    tavrel::framework::IKeyPress key;
    key.VK = code;
    return key;
}

TEST(WindowsWebViewWin32, OnlyTheSpaceKeyIsPostedAsAThreadMessageOfTheCallingThread)
{
    MSG message{};
    // Peeking with PM_NOREMOVE creates the thread's message queue. Posting a thread message fails
    // without one.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE); // the thread's queue, as a host's main thread has

    EXPECT_FALSE(tavrel::editor::ForwardSpaceKey(Key(0x41)));
    EXPECT_TRUE(tavrel::editor::ForwardSpaceKey(Key(VK_SPACE)));

    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.hwnd, nullptr);
    EXPECT_EQ(message.message, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(message.wParam, static_cast<WPARAM>(VK_SPACE));
    EXPECT_EQ(message.lParam, 0);
    // The non-space key posted nothing, so exactly one message is queued.
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) << "one message only";
}

// A shell that records what it is asked and answers as told, so that no
// browser starts.
struct RecordedShell {
    BOOL connected = TRUE;
    INT_PTR result = 42;
    struct Call {
        HWND parent;
        std::wstring verb;
        std::wstring file;
        bool hasParameters;
        bool hasDirectory;
        INT show;
    };
    std::vector<Call> calls;
};
// A global, because the shell hooks are plain WINAPI function pointers with no context argument.
// Each row resets it.
RecordedShell recorded;

// Fills the flags out-parameter as the system call does, then answers with the row's connected
// state.
BOOL WINAPI RecordedConnectedState(LPDWORD flags, DWORD)
{
    *flags = INTERNET_CONNECTION_LAN;
    return recorded.connected;
}

// A null verb or file is stored as "(null)", so a null argument shows up as a text mismatch
// instead of a null passed to std::wstring.
HINSTANCE WINAPI RecordedShellExecute(HWND parent, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                                      INT show)
{
    recorded.calls.push_back(
        {parent, verb ? verb : L"(null)", file ? file : L"(null)", parameters != nullptr, directory != nullptr, show});
    return reinterpret_cast<HINSTANCE>(recorded.result);
}

// Rows mark the boundary: results of 32 and below, including SE_ERR_NOASSOC, are failures, and 33
// is the first success. When offline, the shell is not asked at all.
TEST(WindowsWebViewWin32, ANewWindowOpensWithTheShellWhileConnectedAndIsHandledAbove32)
{
    const ShellCalls shell{&RecordedConnectedState, &RecordedShellExecute};
    const auto parent = reinterpret_cast<HWND>(0x1234);
    const wchar_t* uri = L"https://example.invalid/\u00e9";
    struct Row {
        const char* label;
        BOOL connected;
        INT_PTR result;
        bool handled;
        std::size_t calls;
    };
    const Row rows[] = {
        {"offline: the shell is not asked", FALSE, 42, false, 0},
        {"32 is an error", TRUE, 32, false, 1},
        {"no application for it", TRUE, SE_ERR_NOASSOC, false, 1},
        {"33 is the first success", TRUE, 33, true, 1},
    };
    for (const Row& r : rows) {
        recorded = RecordedShell{r.connected, r.result, {}};
        EXPECT_EQ(OpenInSystemBrowser(parent, uri, shell), r.handled) << r.label;
        ASSERT_EQ(recorded.calls.size(), r.calls) << r.label;
        if (r.calls == 0)
            continue;
        const RecordedShell::Call& call = recorded.calls[0];
        EXPECT_EQ(call.parent, parent);
        EXPECT_EQ(call.verb, L"open");
        EXPECT_EQ(call.file, uri);
        EXPECT_FALSE(call.hasParameters);
        EXPECT_FALSE(call.hasDirectory);
        EXPECT_EQ(call.show, SW_SHOWNORMAL);
    }

    // A null address is refused before any shell call is made.
    recorded = RecordedShell{};
    EXPECT_FALSE(OpenInSystemBrowser(parent, nullptr, shell));
    EXPECT_TRUE(recorded.calls.empty());
}

// The system's own calls, passed through with their answers noted.
struct SystemAnswers {
    int connectedCalls = 0;
    BOOL connected = FALSE;
    int shellCalls = 0;
    INT_PTR shellResult = 0;
};
// Counts from zero because only the one system test uses it.
SystemAnswers answers;

BOOL WINAPI SystemConnectedState(LPDWORD flags, DWORD reserved)
{
    ++answers.connectedCalls;
    answers.connected = InternetGetConnectedState(flags, reserved);
    return answers.connected;
}

HINSTANCE WINAPI SystemShellExecute(HWND parent, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                                    INT show)
{
    ++answers.shellCalls;
    const HINSTANCE result = ShellExecuteW(parent, verb, file, parameters, directory, show);
    answers.shellResult = reinterpret_cast<INT_PTR>(result);
    return result;
}

TEST(WindowsWebViewWin32, TheSystemsShellLeavesAnAddressNoApplicationOpensToTheWebView)
{
    // A scheme that no application is registered for: the shell refuses it
    // (a result of 32 or below) and starts nothing.
    const ShellCalls shell{&SystemConnectedState, &SystemShellExecute};
    // The result is false either way. Offline, there is no shell call; connected, the shell's
    // result lies between 1 and 32.
    EXPECT_FALSE(OpenInSystemBrowser(nullptr, L"tavrel-no-application:editor", shell));
    EXPECT_EQ(answers.connectedCalls, 1);
    if (answers.connected) {
        EXPECT_EQ(answers.shellCalls, 1);
        EXPECT_GT(answers.shellResult, 0);
        EXPECT_LE(answers.shellResult, 32);
    } else {
        EXPECT_EQ(answers.shellCalls, 0);
    }
    // The outcome depends on the machine's network state, so the actual answers are printed for
    // the run's log.
    std::printf("InternetGetConnectedState: %s; ShellExecuteW: %lld\n", answers.connected ? "connected" : "offline",
                static_cast<long long>(answers.shellResult));
}

} // namespace
