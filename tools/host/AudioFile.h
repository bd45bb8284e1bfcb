#pragma once

// Reading and writing the host's audio files as interleaved doubles. Linux
// reads what libsndfile reads and writes 32-bit float WAV or 24-bit FLAC; the
// Windows build reads and writes WAV only (PCM 16/24/32-bit, float 32/64-bit
// in; 32-bit float out), with no library but the C one.

#include "tools/host/OutputFile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tavrel::host {

class AudioReader {
public:
    // Throws HostError when the file cannot be opened or read as audio. An
    // input that can be read only once (a pipe, /dev/stdin) is read once, and
    // reads as the same file on disk would; the Windows build refuses one.
    static std::unique_ptr<AudioReader> Open(const std::string& path);
    virtual ~AudioReader() = default;

    virtual int Channels() const = 0;
    virtual int SampleRate() const = 0;
    // The frames the file holds (a cut WAV: the frames that are there).
    virtual std::int64_t Frames() const = 0;
    // The frames a WAV header announces (more than Frames() for a cut file);
    // 0 where the file announces nothing.
    virtual std::int64_t AnnouncedFrames() const = 0;
    // Reads up to `frames` frames; returns how many were read.
    virtual std::int64_t Read(double* interleaved, std::int64_t frames) = 0;
};

class AudioWriter {
public:
    // Writes into the output's temporary file, in the format its final name
    // asks for; throws HostError.
    static std::unique_ptr<AudioWriter> Create(const OutputFile& file, int channels, int sampleRate);
    virtual ~AudioWriter() = default;

    // Throws HostError.
    virtual void Write(const double* interleaved, std::int64_t frames) = 0;
    // Completes the file (its header); throws HostError.
    virtual void Close() = 0;
};

// Throws HostError unless the path names an output format the host writes.
void CheckOutputFormat(const std::string& path);

} // namespace tavrel::host
