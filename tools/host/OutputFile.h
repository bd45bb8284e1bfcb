#pragma once

// Files the host writes (renders, states, demo signals) appear under their
// final name only when complete: the bytes go to a temporary file in the same
// folder, renamed into place by Commit. A failed or interrupted run leaves
// nothing under the final name and an earlier file there untouched; a signal
// that ends the process (SIGINT, SIGTERM, SIGPIPE, SIGXFSZ, a fault...) removes
// the temporary files before the process dies of it.

#include <string>

namespace tavrel::host {

class OutputFile {
public:
    // Creates the temporary file; throws HostError when the folder is not writable.
    explicit OutputFile(std::string finalPath);
    // Removes the temporary file unless Commit succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& TempPath() const { return tempPath; }
    const std::string& FinalPath() const { return finalPath; }
    // Renames the temporary file to the final name; throws HostError.
    void Commit();

private:
    std::string finalPath;
    std::string tempPath;
    bool committed = false;
    int signalSlot = -1; // where the signal handler finds tempPath
};

// True when both paths name one existing file, however they are spelled
// (relative, through symbolic links, hard links): device and inode agree.
bool SameFile(const std::string& a, const std::string& b);

// Writes bytes through an OutputFile; throws HostError.
void WriteWholeFile(const std::string& path, const void* data, std::size_t size);

} // namespace tavrel::host
