/*
 * Tests the UTF-8 conversion and thread-message shims against the documented Windows behaviour.
 * Results are counted in output units, including the terminator when the source length is -1.
 * Failure returns zero and sets a last-error code. Posted messages are kept separately for each
 * thread.
 */
#include "platform/webview2/WinApi.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(WinApi, WideCharToMultiByteFollowsTheWindowsContract)
{
    const std::u16string text = u"a\u00e9\u20ac\U0001F600";
    // Ten bytes for four code points needing one, two, three and four bytes, so a -1 length query
    // answers 11.
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";

    // Size query counts the terminator when the length is -1.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr),
              static_cast<int>(utf8.size() + 1));
    char out[32] = {};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out, sizeof out, nullptr, nullptr),
              static_cast<int>(utf8.size() + 1));
    EXPECT_EQ(std::string(out), utf8);

    // Too small a destination fails and writes nothing usable.
    char small[4] = {};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, small, sizeof small, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    // A lone surrogate: replaced by default, an error when asked for.
    const char16_t lone[] = {u'x', 0xD800, u'y', 0};
    // 6 is x, the three-byte replacement character, y and the terminator.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, out, sizeof out, nullptr, nullptr), 6);
    EXPECT_EQ(std::string(out), "x\xEF\xBF\xBDy");
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, out, sizeof out, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);

    // Other code pages and empty sources are refused.
    EXPECT_EQ(WideCharToMultiByte(1252, 0, text.c_str(), -1, out, sizeof out, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), 0, out, sizeof out, nullptr, nullptr), 0);
}

TEST(WinApi, MultiByteToWideCharRejectsInvalidUtf8WhenAsked)
{
    const char* bad[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"};
    char16_t out[16] = {};
    for (const char* text : bad) {
        // Each sequence is refused only under MB_ERR_INVALID_CHARS; with flags 0 the same input
        // still converts to something.
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, 16), 0) << text;
        EXPECT_GT(MultiByteToWideChar(CP_UTF8, 0, text, -1, out, 16), 0) << text;
    }
    // A four-byte sequence becomes a surrogate pair, so 3 counts two units plus the terminator.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xF0\x9F\x98\x80", -1, out, 16), 3);
    EXPECT_EQ(out[0], 0xD83D);
    EXPECT_EQ(out[1], 0xDE00);
}

TEST(WinApi, PostMessageQueuesForTheCallingThreadOnly)
{
    // Draining first clears anything earlier tests left queued on this thread.
    tavrel::webview2::TakeThreadMessages();
    PostMessageA(nullptr, WM_KEYDOWN, VK_SPACE, 0);
    // The other thread posts to its own queue, which this thread never sees.
    std::thread([] { PostMessageA(nullptr, WM_KEYUP, 1, 2); }).join();

    const auto messages = tavrel::webview2::TakeThreadMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].hwnd, nullptr);
    EXPECT_EQ(messages[0].message, WM_KEYDOWN);
    // VK_SPACE arrives unchanged as wParam 32.
    EXPECT_EQ(messages[0].wParam, 32u);
    EXPECT_EQ(messages[0].lParam, 0);
    // Take removes what it returns, so a following peek finds an empty queue.
    EXPECT_TRUE(tavrel::webview2::PeekThreadMessages().empty());
}

} // namespace
