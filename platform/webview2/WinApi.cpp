/*
 * Implements the calls declared in WinApi.h in-process. The last error is kept per thread.
 * PostMessageA appends to a per-thread queue that PeekThreadMessages and TakeThreadMessages read
 * back. The two shell calls answer from, and record into, one mutex-guarded Shell shared by all
 * threads; SetConnectedState and SetShellExecuteResult configure it and TakeShellExecuteCalls
 * drains it. The UTF-8/UTF-16 conversions decode one code point at a time with NextUtf16 or
 * NextUtf8, encode it with AppendUtf8 or AppendUtf16, and hand the whole result to Deliver, which
 * either reports the size or copies the result out.
 */
#include "platform/webview2/WinApi.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace {

// Per thread, as on Windows: a SetLastError on one thread is not seen by GetLastError on another.
thread_local DWORD lastError = ERROR_SUCCESS;
// Each thread posts to and reads back only its own queue; messages stay until TakeThreadMessages
// clears them.
thread_local std::deque<MSG> threadQueue;
// Counts blocks, not bytes: one added per successful CoTaskMemAlloc and one taken per
// CoTaskMemFree of a non-null block.
std::atomic<long> taskMemOutstanding{0};

// What the shell stand-in answers and what it was asked.
struct Shell {
    std::mutex mutex;
    bool connected = true;
    INT_PTR shellExecuteResult = 42;
    std::vector<tavrel::webview2::ShellExecuteCall> calls;
};
Shell& TheShell()
{
    static Shell shell;
    return shell;
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point; returns false for an invalid sequence (after which
// `pos` has moved past the offending unit).
bool NextUtf16(const WCHAR* src, std::size_t length, std::size_t& pos, char32_t& cp)
{
    const char32_t unit = src[pos++];
    if (unit < 0xD800 || unit > 0xDFFF) {
        cp = unit;
        return true;
    }
    // A high surrogate needs a low one next. A lone low surrogate, or a high one at the end or
    // before any other unit, fails having consumed just that one unit, so the following unit is
    // decoded afresh.
    if (unit <= 0xDBFF && pos < length && src[pos] >= 0xDC00 && src[pos] <= 0xDFFF) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        cp = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(src[pos]) - 0xDC00);
        ++pos;
        return true;
    }
    return false;
}

bool NextUtf8(const unsigned char* src, std::size_t length, std::size_t& pos, char32_t& cp)
{
    const unsigned char lead = src[pos++];
    if (lead < 0x80) {
        cp = lead;
        return true;
    }
    // The lead byte's high bits give the number of continuation bytes and the smallest code point
    // that length may encode; a continuation byte (80–BF) or F8–FF as a lead falls through to
    // failure.
    int extra = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        return false;
    }
    for (int i = 0; i < extra; ++i) {
        // On a missing or wrong continuation byte, pos stays on that byte, so it is decoded as the
        // start of the next sequence rather than swallowed.
        if (pos >= length || (src[pos] & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (src[pos++] & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past U+10FFFF
    // and encoded surrogates.
    return cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

void AppendUtf8(std::string& out, char32_t cp)
{
    // Receives only values the decoders accepted, or U+FFFD; for example, U+20AC becomes E2 82 AC.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp)
{
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // U+1F600 becomes D83D DE00: 0xF600 >> 10 is 0x3D, and the low 10 bits are 0x200.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

// Copies the converted text out, or reports the needed size.
template <typename Char, typename Text>
int Deliver(const Text& text, Char* dst, int dstSize)
{
    // The count must fit the int return value; a larger result fails as a bad parameter.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int needed = static_cast<int>(text.size());
    // Size query: dst is not touched, and the caller calls again with a buffer of at least this
    // many units.
    if (dstSize == 0)
        return needed;
    // No partial copy: a buffer that is too short receives nothing, and the call returns 0.
    if (needed > dstSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // No terminator is appended here; one is present only if the source length of -1 made it part
    // of the converted text.
    std::memcpy(dst, text.data(), text.size() * sizeof(Char));
    return needed;
}

} // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

// Never fails and never dispatches; hWnd is only stored with the message.
BOOL PostMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    threadQueue.push_back(MSG{hWnd, msg, wParam, lParam});
    return TRUE;
}

BOOL InternetGetConnectedState(DWORD* flags, DWORD)
{
    // Flags are always set to 0, whatever the connected state.
    if (flags != nullptr)
        *flags = 0;
    Shell& shell = TheShell();
    std::lock_guard lock(shell.mutex);
    return shell.connected ? TRUE : FALSE;
}

HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        int showCommand)
{
    Shell& shell = TheShell();
    std::lock_guard lock(shell.mutex);
    // Only the operation and file strings are kept; parameters and directory are recorded just as
    // present or null.
    shell.calls.push_back({hwnd, operation ? std::u16string(operation) : std::u16string(),
                           file ? std::u16string(file) : std::u16string(), parameters != nullptr, directory != nullptr,
                           showCommand});
    // The value SetShellExecuteResult last set, cast to a handle; the default of 42 is above 32
    // and reads as success.
    return reinterpret_cast<HINSTANCE>(shell.shellExecuteResult);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLength, LPSTR dst, int dstSize,
                        LPCSTR defaultChar, BOOL* usedDefaultChar)
{
    if (codePage != CP_UTF8 || src == nullptr || srcLength == 0 || srcLength < -1 || dstSize < 0 ||
        (dstSize > 0 && dst == nullptr) || defaultChar != nullptr || usedDefaultChar != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Any flag other than WC_ERR_INVALID_CHARS is refused.
    if ((flags & ~WC_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const std::size_t length =
        srcLength == -1 ? tavrel::webview2::WideLength(src) + 1 : static_cast<std::size_t>(srcLength);
    std::string out;
    out.reserve(length);
    for (std::size_t pos = 0; pos < length;) {
        char32_t cp = 0;
        if (!NextUtf16(src, length, pos, cp)) {
            if (flags & WC_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            // Each invalid unit becomes U+FFFD, which is three bytes in UTF-8, so the output can
            // be longer than the input.
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return Deliver(out, dst, dstSize);
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength, LPWSTR dst, int dstSize)
{
    if (codePage != CP_UTF8 || src == nullptr || srcLength == 0 || srcLength < -1 || dstSize < 0 ||
        (dstSize > 0 && dst == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~MB_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // As in the other direction, -1 counts the NUL, so "ab" gives 3 UTF-16 units.
    const std::size_t length = srcLength == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(srcLength);
    const auto* bytes = reinterpret_cast<const unsigned char*>(src);
    std::u16string out;
    out.reserve(length);
    for (std::size_t pos = 0; pos < length;) {
        char32_t cp = 0;
        // A bad sequence becomes one U+FFFD, and decoding resumes where NextUtf8 stopped: for E2
        // 41, E2 fails at 41, and then 41 decodes as 'A'.
        if (!NextUtf8(bytes, length, pos, cp)) {
            if (flags & MB_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            cp = kReplacement;
        }
        AppendUtf16(out, cp);
    }
    return Deliver(out, dst, dstSize);
}

void* CoTaskMemAlloc(std::size_t size)
{
    // A zero-byte request still gets a non-null block, and only a non-null block is counted.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block)
        taskMemOutstanding.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void CoTaskMemFree(void* block)
{
    // Freeing null does nothing and leaves the count unchanged.
    if (!block)
        return;
    taskMemOutstanding.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

namespace tavrel::webview2 {

// Copies without clearing, so repeated peeks see the same messages.
std::vector<MSG> PeekThreadMessages() { return {threadQueue.begin(), threadQueue.end()}; }

std::vector<MSG> TakeThreadMessages()
{
    std::vector<MSG> messages(threadQueue.begin(), threadQueue.end());
    threadQueue.clear();
    return messages;
}

void SetConnectedState(bool connected)
{
    Shell& shell = TheShell();
    std::lock_guard lock(shell.mutex);
    shell.connected = connected;
}

void SetShellExecuteResult(INT_PTR result)
{
    Shell& shell = TheShell();
    std::lock_guard lock(shell.mutex);
    shell.shellExecuteResult = result;
}

std::vector<ShellExecuteCall> TakeShellExecuteCalls()
{
    Shell& shell = TheShell();
    std::lock_guard lock(shell.mutex);
    // Returns the recorded calls and leaves an empty list under the lock, so no concurrent
    // ShellExecuteW is lost between the read and the clear.
    return std::exchange(shell.calls, {});
}

long CoTaskMemOutstanding() { return taskMemOutstanding.load(std::memory_order_relaxed); }

std::size_t WideLength(LPCWSTR text)
{
    std::size_t n = 0;
    // A null text counts as length 0.
    if (text)
        while (text[n] != 0)
            ++n;
    return n;
}

LPWSTR CoTaskMemStrDup(LPCWSTR text)
{
    if (!text)
        return nullptr;
    // The extra unit copies the terminator too. The block counts in CoTaskMemOutstanding until it
    // is passed to CoTaskMemFree.
    const std::size_t n = WideLength(text) + 1;
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(n * sizeof(WCHAR)));
    if (copy)
        std::memcpy(copy, text, n * sizeof(WCHAR));
    return copy;
}

} // namespace tavrel::webview2

namespace tavrel::webview2 {

std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    // No error path: each invalid unit becomes U+FFFD, and exactly the view is converted, with no
    // terminator added.
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        if (!NextUtf16(text.data(), text.size(), pos, cp))
            cp = kReplacement;
        AppendUtf8(out, cp);
    }
    return out;
}

std::u16string ToUtf16(std::string_view text)
{
    std::u16string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        if (!NextUtf8(bytes, text.size(), pos, cp))
            cp = kReplacement;
        AppendUtf16(out, cp);
    }
    return out;
}

} // namespace tavrel::webview2
