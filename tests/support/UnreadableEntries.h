#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Entries that open but cannot be read as a file: a folder, a FIFO without a
// writer (opening it for reading waits for one for ever), and a link to a
// file whose every read fails (/proc/self/mem at offset 0 gives EIO).
enum class Unreadable { Folder, Fifo, ReadError };

inline const char* NameOf(Unreadable kind)
{
    switch (kind) {
    case Unreadable::Folder: return "folder";
    case Unreadable::Fifo: return "FIFO";
    case Unreadable::ReadError: return "read error";
    }
    return "?";
}

inline void MakeUnreadable(const std::string& path, Unreadable kind)
{
    switch (kind) {
    case Unreadable::Folder: std::filesystem::create_directory(path); break;
    case Unreadable::Fifo: mkfifo(path.c_str(), 0600); break;
    case Unreadable::ReadError: std::filesystem::create_symlink("/proc/self/mem", path); break;
    }
}

// Lets go of a reader stuck opening a FIFO: unless dismissed within a few
// seconds it opens the FIFO for writing once, which ends the reader's wait,
// and reports that it had to. A reader that waits on a FIFO thus fails its
// test instead of hanging it.
class FifoRescue {
public:
    explicit FifoRescue(std::string fifo) : path(std::move(fifo)), thread([this] { Watch(); }) {}
    ~FifoRescue() { Dismiss(); }

    // True when the reader had to be let go.
    bool Dismiss()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
        return rescued;
    }

private:
    void Watch()
    {
        std::unique_lock lock(mutex);
        if (wake.wait_for(lock, std::chrono::seconds(5), [this] { return done; }))
            return;
        rescued = true;
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
    }

    std::string path;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    bool rescued = false;
    std::thread thread;
};
