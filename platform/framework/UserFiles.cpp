#include "platform/framework/UserFiles.h"

#include <filesystem>
#include <system_error>

#include <algorithm>
#include <atomic>
#include <cerrno>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrel::framework {

namespace {

// libstdc++ opens a std::filesystem::path through _wfopen on Windows and
// through fopen elsewhere.
std::filesystem::path NativePath(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// A temporary file beside path (the same folder, so the rename stays on one
// file system), hidden, and named apart from the file it replaces, so that a
// scan for names holding ".settings" never takes it for a settings file.
std::string TemporaryPrefix(const std::string& path)
{
#if defined(_WIN32)
    const auto slash = path.find_last_of("/\\");
#else
    const auto slash = path.find_last_of('/');
#endif
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".tmp-";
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

namespace {

// Closes a handle when it goes out of scope.
struct HandleCloser {
    HANDLE handle;
    ~HandleCloser()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

bool WriteAll(HANDLE file, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, piece, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

// Whether a file (no folder, no link) is there that this user may not write:
// marked read-only, or denied by its permissions. The rename would replace it
// regardless (Wine does so even with the read-only mark).
bool IsWriteProtectedFile(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return false;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        return true;
    const HandleCloser file{CreateFileW(path.c_str(), FILE_WRITE_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr)};
    return file.handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED;
}

} // namespace

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& contents)
{
    contents.clear();
    const std::wstring wide = WideFromUtf8(path);
    if (wide.empty())
        return false;
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open; a pipe or a
    // device opens but is no disk file.
    HandleCloser file{CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    LARGE_INTEGER size{};
    if (file.handle == INVALID_HANDLE_VALUE || GetFileType(file.handle) != FILE_TYPE_DISK ||
        !GetFileSizeEx(file.handle, &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > maxBytes)
        return false;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.handle, buffer, sizeof buffer, &got, nullptr) || contents.size() + got > maxBytes) {
            contents.clear();
            return false;
        }
        if (got == 0)
            return true;
        contents.append(buffer, got);
    }
}

bool ReplaceFileContents(const std::string& path, const std::string& bytes, WriteMode mode)
{
    std::string text;
    if (mode == WriteMode::Text) {
        text.reserve(bytes.size());
        for (char c : bytes) {
            if (c == '\n')
                text += '\r';
            text += c;
        }
    }
    const std::string& content = mode == WriteMode::Text ? text : bytes;
    static std::atomic<unsigned> counter{0};
    const std::wstring target = WideFromUtf8(path);
    const std::wstring temporary = WideFromUtf8(TemporaryPrefix(path) + std::to_string(GetCurrentProcessId()) + "-" +
                                                std::to_string(counter.fetch_add(1)));
    if (target.empty() || temporary.empty() || IsWriteProtectedFile(target))
        return false;
    bool written;
    {
        HandleCloser file{
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (file.handle == INVALID_HANDLE_VALUE)
            return false;
        written = WriteAll(file.handle, content) && FlushFileBuffers(file.handle);
    }
    if (written && MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(temporary.c_str());
    return false;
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

namespace {

// Closes a descriptor when it goes out of scope.
struct DescriptorCloser {
    int fd;
    ~DescriptorCloser()
    {
        if (fd >= 0)
            close(fd);
    }
};

bool WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& contents)
{
    contents.clear();
    // Non-blocking, so that opening a FIFO never waits for a writer; the type
    // is checked on what was opened, so nothing can be swapped in between.
    DescriptorCloser file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    struct stat info {};
    if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > maxBytes)
        return false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || contents.size() + static_cast<std::size_t>(n) > maxBytes) {
            contents.clear();
            return false;
        }
        if (n == 0)
            return true;
        contents.append(buffer, static_cast<std::size_t>(n));
    }
}

bool ReplaceFileContents(const std::string& path, const std::string& bytes, WriteMode)
{
    struct stat previous {};
    const bool exists = lstat(path.c_str(), &previous) == 0;
    // The rename asks only for the folder's permission: a regular file that
    // this user may not write (read-only, another user's) is left as it is.
    if (exists && S_ISREG(previous.st_mode) &&
        faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    std::string temporary = TemporaryPrefix(path) + "XXXXXX";
    DescriptorCloser file{mkostemp(temporary.data(), O_CLOEXEC)};
    if (file.fd < 0)
        return false;
    // A regular file of the user's that is being replaced keeps its
    // permissions; a new one is owner-only, as the temporary file was made.
    // Anything else there (a link, whose target is never written, a device,
    // another user's file that this user may write) gives its place to an
    // owner-only file too: the permissions of what a link points at are not
    // this file's.
    if (exists) {
        const bool ours = S_ISREG(previous.st_mode) && previous.st_uid == geteuid();
        fchmod(file.fd, ours ? previous.st_mode & 07777 : 0600);
    }
    bool written = WriteAll(file.fd, bytes) && fsync(file.fd) == 0;
    written = close(file.fd) == 0 && written;
    file.fd = -1;
    if (written && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    unlink(temporary.c_str());
    return false;
}

#endif

bool CreateFolderAndParents(const std::string& path, unsigned permissions)
{
#if defined(_WIN32)
    constexpr const char* kSeparators = "/\\";
#else
    constexpr const char* kSeparators = "/";
#endif
    // Each level from the top; the first separator (a root) names no folder.
    for (std::size_t at = path.find_first_of(kSeparators, 1); at != std::string::npos;
         at = path.find_first_of(kSeparators, at + 1)) {
        const std::string above = path.substr(0, at);
        if (!PathExists(above))
            CreateFolder(above, 0700);
    }
    if (!PathExists(path))
        CreateFolder(path, permissions);
    std::error_code error;
    return std::filesystem::is_directory(NativePath(path), error);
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
