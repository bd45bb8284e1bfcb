#include "tools/host/OutputFile.h"

#include "tools/host/HostError.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tavrel::host {

namespace {

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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
