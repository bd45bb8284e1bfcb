#include "platform/framework/UserFiles.h"

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tavrel::framework {

namespace {

// libstdc++ opens a std::filesystem::path through _wfopen on Windows and
// through fopen elsewhere.
std::filesystem::path NativePath(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

} // namespace

#if defined(_WIN32)

std::wstring WideFromUtf8(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), n);
    return wide;
}

std::string Utf8FromWide(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

bool PathExists(const std::string& path)
{
    const std::wstring wide = WideFromUtf8(path);
    return !wide.empty() && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CreateFolder(const std::string& path, unsigned)
{
    const std::wstring wide = WideFromUtf8(path);
    return !wide.empty() && CreateDirectoryW(wide.c_str(), nullptr) != 0;
}

#else

bool PathExists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

bool CreateFolder(const std::string& path, unsigned permissions)
{
    return mkdir(path.c_str(), static_cast<mode_t>(permissions)) == 0;
}

#endif

std::ifstream OpenForReading(const std::string& path)
{
    return std::ifstream(NativePath(path), std::ios::in | std::ios::binary);
}

std::ofstream OpenForWriting(const std::string& path, WriteMode mode)
{
    auto flags = std::ios::out | std::ios::trunc;
    if (mode == WriteMode::Bytes)
        flags |= std::ios::binary;
    return std::ofstream(NativePath(path), flags);
}

bool ListFolder(const std::string& path, std::vector<std::string>& names)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(NativePath(path), error);
    if (error)
        return false;
    for (const auto& entry : entries) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace_back(reinterpret_cast<const char*>(name.data()), name.size());
    }
    return true;
}

} // namespace tavrel::framework
