#include "tools/host/OutputFile.h"

#include "tools/host/HostError.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(_WIN32)
#include "platform/framework/UserFiles.h"

#include <windows.h>
#else
#include <signal.h>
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
    const std::string stem =
        FolderOf(finalPath) + "/." + NameOf(finalPath) + ".tmp-" + std::to_string(::GetCurrentProcessId()) + "-";
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        tempPath = stem + std::to_string(attempt);
        HANDLE h = ::CreateFileW(Wide(tempPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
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

// Temporary files in the making, for the signal handler below. It may
// neither allocate nor lock, so the paths sit in fixed buffers, each marked
// live by an atomic flag once its path is complete.
constexpr int kFree = 0, kClaimed = 1, kLive = 2;
struct TemporarySlot {
    std::atomic<int> state{kFree};
    char path[4096];
};
TemporarySlot temporaries[8];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots' flags");

// Whether a listed path still has the shape mkstemp gave it, ".<name>.tmp-"
// and six characters: a fault signal may come from a stray write, and a path
// it has damaged must not make the handler remove some other file.
bool IsTemporaryName(const char* path)
{
    std::size_t length = 0, name = 0;
    for (; length < sizeof(TemporarySlot::path) && path[length] != '\0'; ++length) {
        if (path[length] == '/')
            name = length + 1;
    }
    constexpr char kMarker[] = ".tmp-";
    constexpr std::size_t kMarkerLength = sizeof kMarker - 1, kUnique = 6;
    if (length == sizeof(TemporarySlot::path) || path[name] != '.' || length < name + 1 + kMarkerLength + kUnique)
        return false;
    return std::memcmp(path + length - kUnique - kMarkerLength, kMarker, kMarkerLength) == 0;
}

// A run ended by a signal removes its temporary files (an earlier file under
// the final name was never touched), then dies of the signal as it would have
// without this handler: the action is back to the default (SA_RESETHAND), and
// the signal raised here arrives when the handler returns. A fault signal
// (SIGSEGV and its kind) would in any case come again from the instruction
// that raised it.
extern "C" void RemoveTemporariesAndDie(int signal)
{
    const int savedErrno = errno;
    for (TemporarySlot& slot : temporaries) {
        if (slot.state.load() == kLive && IsTemporaryName(slot.path))
            ::unlink(slot.path);
    }
    errno = savedErrno;
    ::raise(signal);
}

// Every signal whose default action ends the process. SIGPIPE among them: a
// render whose progress reader went away stops, as any stage of a pipeline
// does (an ignored SIGPIPE makes the write fail instead, which the caller
// reports). SIGKILL cannot be caught.
std::vector<int> TerminatingSignals()
{
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
                                SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU,   SIGXFSZ, SIGVTALRM,
                                SIGPROF, SIGSYS};
#if defined(__linux__)
    // Linux ends the process on these too (elsewhere SIGIO is ignored).
    signals.insert(signals.end(), {SIGIO, SIGPWR});
#if defined(SIGSTKFLT)
    signals.push_back(SIGSTKFLT);
#endif
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        signals.push_back(signal);
#endif
    return signals;
}

// Installed once, over the default action only: a signal the caller ignores
// (nohup) or handles (a sanitizer, a debugger's helper) stays as it was.
void RemoveTemporariesOnSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal : TerminatingSignals()) {
            struct sigaction previous {};
            if (::sigaction(signal, nullptr, &previous) != 0 || (previous.sa_flags & SA_SIGINFO) != 0 ||
                previous.sa_handler != SIG_DFL)
                continue;
            struct sigaction action {};
            action.sa_handler = RemoveTemporariesAndDie;
            // Nothing else runs in between: a second signal arrives once the
            // first has been re-raised, and finds the files gone.
            ::sigfillset(&action.sa_mask);
            action.sa_flags = SA_RESETHAND;
            ::sigaction(signal, &action, nullptr);
        }
    });
}

// The slot now holding path for the handler, or -1 when every slot is taken
// or the path does not fit (the file is then removed by the destructor only).
int ListTemporary(const std::string& path)
{
    if (path.size() >= sizeof(TemporarySlot::path))
        return -1;
    for (int i = 0; i < static_cast<int>(std::size(temporaries)); ++i) {
        TemporarySlot& slot = temporaries[i];
        int expected = kFree;
        if (slot.state.compare_exchange_strong(expected, kClaimed)) {
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.state.store(kLive);
            return i;
        }
    }
    return -1;
}

// Holds back every signal for its lifetime, so that none ends the process
// between creating a temporary file and listing it.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous{};
};

void UnlistTemporary(int index)
{
    if (index >= 0)
        temporaries[index].state.store(kFree);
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
    RemoveTemporariesOnSignals();
    const SignalsHeld held;
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw HostError("cannot write " + finalPath + ": " + std::strerror(errno));
    ::fchmod(fd, FinalMode(finalPath));
    ::close(fd);
    tempPath = name.data();
    signalSlot = ListTemporary(tempPath);
}

OutputFile::~OutputFile()
{
    if (!committed)
        ::unlink(tempPath.c_str());
    UnlistTemporary(signalSlot);
}

void OutputFile::Commit()
{
    if (::rename(tempPath.c_str(), finalPath.c_str()) != 0)
        throw HostError("cannot write " + finalPath + ": " + std::strerror(errno));
    committed = true;
    UnlistTemporary(signalSlot);
    signalSlot = -1;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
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
