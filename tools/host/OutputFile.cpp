#include "tools/host/OutputFile.h"

#include "tools/host/HostError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include "platform/framework/UserFiles.h"

#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrel::host {

namespace {

#if defined(_WIN32)
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of(kSeparators);
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const auto slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

#if defined(_WIN32)

namespace {

std::wstring Wide(const std::string& path) { return framework::WideFromUtf8(path); }

std::string ErrorText() { return "Windows error " + std::to_string(::GetLastError()); }

} // namespace

OutputFile::OutputFile(std::string path) : finalPath(std::move(path))
{
    if (finalPath.empty() || NameOf(finalPath).empty())
        throw HostError("not a file name: \"" + finalPath + "\"");
    // Same folder, so the move is a rename on one volume.
    const std::string stem = FolderOf(finalPath) + "/." + NameOf(finalPath) + ".tmp-" + std::to_string(::GetCurrentProcessId()) + "-";
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        tempPath = stem + std::to_string(attempt);
        HANDLE h = ::CreateFileW(Wide(tempPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            return;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    throw HostError("cannot write " + finalPath + ": " + ErrorText());
}

OutputFile::~OutputFile()
{
    if (!committed)
        ::DeleteFileW(Wide(tempPath).c_str());
}

void OutputFile::Commit()
{
    if (!::MoveFileExW(Wide(tempPath).c_str(), Wide(finalPath).c_str(), MOVEFILE_REPLACE_EXISTING))
        throw HostError("cannot write " + finalPath + ": " + ErrorText());
    committed = true;
}

bool SameFile(const std::string& a, const std::string& b)
{
    auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
        HANDLE h = ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
        ::CloseHandle(h);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    if (!identity(a, ia) || !identity(b, ib))
        return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

#else

namespace {

// The permissions a newly created file would get, or those of the file it replaces.
mode_t FinalMode(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

OutputFile::OutputFile(std::string path) : finalPath(std::move(path))
{
    if (finalPath.empty() || finalPath.back() == '/')
        throw HostError("not a file name: \"" + finalPath + "\"");
    // Same folder, so the rename is atomic and never crosses file systems.
    std::string pattern = FolderOf(finalPath) + "/." + NameOf(finalPath) + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw HostError("cannot write " + finalPath + ": " + std::strerror(errno));
    ::fchmod(fd, FinalMode(finalPath));
    ::close(fd);
    tempPath = name.data();
}

OutputFile::~OutputFile()
{
    if (!committed)
        ::unlink(tempPath.c_str());
}

void OutputFile::Commit()
{
    if (::rename(tempPath.c_str(), finalPath.c_str()) != 0)
        throw HostError("cannot write " + finalPath + ": " + std::strerror(errno));
    committed = true;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

#endif

void WriteWholeFile(const std::string& path, const void* data, std::size_t size)
{
    OutputFile out(path);
    std::FILE* f = std::fopen(out.TempPath().c_str(), "wb");
    if (f == nullptr)
        throw HostError("cannot write " + path + ": " + std::strerror(errno));
    const bool written = std::fwrite(data, 1, size, f) == size;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed)
        throw HostError("cannot write " + path + ": " + std::strerror(errno));
    out.Commit();
}

} // namespace tavrel::host
