#pragma once

// The Windows types and calls that the Windows web view uses. On Windows they
// are the system's own, from its headers; this file declares nothing there.
// Elsewhere it declares them itself, with the same names and types, written
// for this build: posting a message, UTF-16/UTF-8 conversion, the COM task
// allocator, IUnknown, and the two shell calls of a new-window request. They
// behave as their Windows counterparts do for the arguments used here. Posted
// messages go to a queue of the calling thread that tests (and the harness)
// read back; the shell calls are recorded.

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <eventtoken.h>
#include <shellapi.h>
#include <wininet.h>

#else

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using HRESULT = std::int32_t;
using BOOL = int;
using UINT = unsigned int;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using INT64 = std::int64_t;
using UINT64 = std::uint64_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
// UTF-16 code unit, as on Windows (wchar_t is 32 bits here).
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using HWND = struct HWND__*;
using HINSTANCE = struct HINSTANCE__*;
using INT_PTR = std::intptr_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
// The calling convention of COM methods; only 32-bit Windows has one of its own.
#define STDMETHODCALLTYPE

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct RECT {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using REFIID = const IID&;

constexpr bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}

namespace tavrel::webview2 {
// What __uuidof gives on Windows: the ID of an interface, from a
// specialisation that comes with the interface's declaration.
template <typename Interface>
struct InterfaceIdOf;
} // namespace tavrel::webview2

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;
};

template <>
struct tavrel::webview2::InterfaceIdOf<IUnknown> {
    static constexpr IID value{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
};

struct EventRegistrationToken {
    INT64 value;
};

constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr int VK_SPACE = 0x20;

constexpr UINT CP_UTF8 = 65001;
// Fail instead of substituting U+FFFD for text that is not valid.
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

DWORD GetLastError();
void SetLastError(DWORD error);

// A message as posted: window (null for a thread message), id and parameters.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Queues the message for the calling thread (the thread that owns every
// window of this process here). Always succeeds.
BOOL PostMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Converts between UTF-16 and UTF-8 (only CP_UTF8 is supported). A source
// length of -1 means NUL-terminated, and the terminator is then converted
// too. With a destination size of 0 the needed size is returned. Returns 0 on
// failure (see GetLastError): bad arguments, a destination too small, or, with
// the *_ERR_INVALID_CHARS flag, text that is not valid; without that flag
// invalid units become U+FFFD.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLength, LPSTR dst, int dstSize,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength, LPWSTR dst, int dstSize);

// Whether the machine has a network connection; flags receive the kind of
// connection. Here the answer is what SetConnectedState last set (connected
// by default), with flags 0.
BOOL InternetGetConnectedState(DWORD* flags, DWORD reserved);

constexpr int SW_SHOWNORMAL = 1;

// Opens a file or address with its registered application. As on Windows a
// result above 32 means success. Here nothing is opened: the call is recorded
// and answered with what SetShellExecuteResult last set (42 by default).
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        int showCommand);

void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* block);

namespace tavrel::webview2 {

// Messages posted by the calling thread so far; Take also empties its queue.
std::vector<MSG> PeekThreadMessages();
std::vector<MSG> TakeThreadMessages();

// The shell's side of InternetGetConnectedState and ShellExecuteW, over all
// threads (web-view events may arrive on another thread than a test's).
void SetConnectedState(bool connected);
void SetShellExecuteResult(INT_PTR result);
struct ShellExecuteCall {
    HWND hwnd;
    std::u16string operation;
    std::u16string file;
    bool hasParameters;
    bool hasDirectory;
    int showCommand;
};
// The calls made so far, which Take also forgets.
std::vector<ShellExecuteCall> TakeShellExecuteCalls();

// Blocks from CoTaskMemAlloc not yet freed, over all threads.
long CoTaskMemOutstanding();

// Copies a UTF-16 text into a block from CoTaskMemAlloc, as WebView2 hands
// out strings. Null for a null text.
LPWSTR CoTaskMemStrDup(LPCWSTR text);
std::size_t WideLength(LPCWSTR text);

// Lenient conversions for test and harness code (invalid units become U+FFFD).
std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

} // namespace tavrel::webview2

#endif
