#include "tools/host/AudioFile.h"

#include "tools/host/HostError.h"
#include "tools/host/PipedInput.h"
#include "tools/host/WavHeader.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrel::host {

namespace {

struct SndFileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

int OutputFormat(const std::string& path)
{
    const auto dot = path.find_last_of('.');
    const std::string ext = dot == std::string::npos ? "" : Lower(path.substr(dot + 1));
    if (ext == "wav")
        return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (ext == "flac")
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    throw HostError("unsupported output format for " + path + " (use .wav or .flac)");
}

struct Descriptor {
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// An input that can be read only once, held whole so that libsndfile may
// seek in it as in a file: FLAC needs that, and the header check and
// libsndfile then read the same bytes a file would give.
struct MemoryInput {
    MemoryInput(int fd, const std::string& path) : input(fd, path) {}
    PipedInput input;
    sf_count_t position = 0;

    sf_count_t Size() const { return static_cast<sf_count_t>(input.Size()); }
};

MemoryInput& Memory(void* user) { return *static_cast<MemoryInput*>(user); }

SF_VIRTUAL_IO kMemoryIo = {
    [](void* user) { return Memory(user).Size(); },
    [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        MemoryInput& m = Memory(user);
        const sf_count_t base = whence == SEEK_CUR ? m.position : whence == SEEK_END ? m.Size() : 0;
        if (offset < -base)
            return -1;
        m.position = base + offset;
        return m.position;
    },
    [](void* dest, sf_count_t count, void* user) -> sf_count_t {
        MemoryInput& m = Memory(user);
        if (count <= 0 || m.position < 0)
            return 0;
        const auto n =
            static_cast<sf_count_t>(m.input.ReadAt(static_cast<std::uint64_t>(m.position),
                                                   static_cast<unsigned char*>(dest), static_cast<std::size_t>(count)));
        m.position += n;
        return n;
    },
    [](const void*, sf_count_t, void*) -> sf_count_t { return 0; },
    [](void* user) { return Memory(user).position; },
};

class SndfileReader final : public AudioReader {
public:
    explicit SndfileReader(const std::string& path)
    {
        const Descriptor input(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (input.fd < 0)
            throw HostError("cannot open " + path + ": " + std::strerror(errno));
        // A file is read in place: its header by offset, which leaves the file
        // as it is, and its audio by libsndfile, which opens it by name (the
        // extension tells it a headerless format). Anything else is held in
        // memory and both read that copy.
        struct stat st {};
        const bool regular = ::fstat(input.fd, &st) == 0 && S_ISREG(st.st_mode);
        ReadAt readAt;
        std::uint64_t size = 0;
        if (regular) {
            readAt = [&](std::uint64_t offset, unsigned char* dest, std::size_t count) {
                const ssize_t n = ::pread(input.fd, dest, count, static_cast<off_t>(offset));
                return n > 0 ? static_cast<std::size_t>(n) : std::size_t{0};
            };
            size = static_cast<std::uint64_t>(st.st_size);
        } else {
            memory = std::make_unique<MemoryInput>(input.fd, path);
            readAt = [&](std::uint64_t offset, unsigned char* dest, std::size_t count) {
                return memory->input.ReadAt(offset, dest, count);
            };
            size = memory->input.Size();
        }
        const WavHeader header = ReadWavHeader(readAt, size);
        CheckBlockAlign(header, path);
        file.reset(regular ? sf_open(path.c_str(), SFM_READ, &info)
                           : sf_open_virtual(&kMemoryIo, SFM_READ, &info, memory.get()));
        if (!file)
            throw HostError("cannot open " + path + ": " + sf_strerror(nullptr));
        // A header too damaged to reach its data chunk is left to libsndfile's judgement.
        if (header.status == WavHeader::Status::Found)
            announced = FramesAnnouncedByDataChunk(header.dataSize, header.blockAlign);
    }
    int Channels() const override { return info.channels; }
    int SampleRate() const override { return info.samplerate; }
    std::int64_t Frames() const override { return info.frames; }
    std::int64_t AnnouncedFrames() const override { return announced; }
    std::int64_t Read(double* interleaved, std::int64_t frames) override
    {
        const sf_count_t got = sf_readf_double(file.get(), interleaved, frames);
        return got > 0 ? got : 0;
    }

private:
    SF_INFO info{};
    std::int64_t announced = 0;
    std::unique_ptr<MemoryInput> memory; // outlives the file that reads it
    SndFile file;
};

class SndfileWriter final : public AudioWriter {
public:
    SndfileWriter(const OutputFile& output, int channels, int sampleRate) : finalPath(output.FinalPath())
    {
        SF_INFO info{};
        info.channels = channels;
        info.samplerate = sampleRate;
        info.format = OutputFormat(output.FinalPath());
        file.reset(sf_open(output.TempPath().c_str(), SFM_WRITE, &info));
        if (!file)
            throw HostError("cannot write " + finalPath + ": " + sf_strerror(nullptr));
        // Float output keeps overs intact; FLAC output is clipped by libsndfile.
        sf_command(file.get(), SFC_SET_CLIPPING, nullptr, info.format & SF_FORMAT_FLAC ? SF_TRUE : SF_FALSE);
        // No PEAK chunk: it carries the time of writing, and the same render
        // should give the same file.
        sf_command(file.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    }
    void Write(const double* interleaved, std::int64_t frames) override
    {
        if (sf_writef_double(file.get(), interleaved, frames) != frames)
            throw HostError("cannot write " + finalPath + ": " + sf_strerror(file.get()));
    }
    void Close() override
    {
        if (sf_close(file.release()) != 0)
            throw HostError("cannot write " + finalPath);
    }

private:
    std::string finalPath;
    SndFile file;
};

} // namespace

std::unique_ptr<AudioReader> AudioReader::Open(const std::string& path)
{
    return std::make_unique<SndfileReader>(path);
}

std::unique_ptr<AudioWriter> AudioWriter::Create(const OutputFile& file, int channels, int sampleRate)
{
    return std::make_unique<SndfileWriter>(file, channels, sampleRate);
}

void CheckOutputFormat(const std::string& path) { OutputFormat(path); }

} // namespace tavrel::host
