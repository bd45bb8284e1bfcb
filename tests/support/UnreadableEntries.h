#pragma once

#include "support/Deadline.h"

#include <chrono>
#include <filesystem>
#include <string>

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
    explicit FifoRescue(std::string fifo)
        : path(std::move(fifo)),
          deadline(std::chrono::seconds(5), [this] {
              const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0)
                  close(fd);
          })
    {
    }

    // True when the reader had to be let go.
    bool Dismiss() { return deadline.Dismiss(); }

private:
    const std::string path;
    tavrel::test::Deadline deadline;
};
