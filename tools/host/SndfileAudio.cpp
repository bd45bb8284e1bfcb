#include "tools/host/AudioFile.h"

#include "tools/host/HostError.h"

#include <sndfile.h>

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

class SndfileReader final : public AudioReader {
public:
    explicit SndfileReader(const std::string& path) : file(sf_open(path.c_str(), SFM_READ, &info))
    {
        if (!file)
            throw HostError("cannot open " + path + ": " + sf_strerror(nullptr));
    }
    int Channels() const override { return info.channels; }
    int SampleRate() const override { return info.samplerate; }
    std::int64_t Frames() const override { return info.frames; }
    std::int64_t Read(double* interleaved, std::int64_t frames) override
    {
        const sf_count_t got = sf_readf_double(file.get(), interleaved, frames);
        return got > 0 ? got : 0;
    }

private:
    SF_INFO info{};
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
