/*
 * Implements AudioReader and AudioWriter with C stdio and WAV only. WavReader reads the header
 * through ReadWavHeader with a seek-and-read callback and accepts 16-, 24- and 32-bit PCM and 32-
 * and 64-bit float. It limits the frame count to the bytes the file holds and converts samples to
 * doubles on each Read. WavWriter writes a 44-byte float header at once and appends 32-bit floats
 * to the OutputFile's temporary path. Close rewrites that header with the final sizes.
 * CheckOutputFormat accepts only .wav, and the writer calls it too.
 */
#include "tools/host/AudioFile.h"

#include "tools/host/HostError.h"
#include "tools/host/WavHeader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// WAV through the C library alone, for the Windows build of the host.

namespace tavrel::host {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

class WavReader final : public AudioReader {
public:
    explicit WavReader(const std::string& path) : file(std::fopen(path.c_str(), "rb"))
    {
        if (!file)
            throw HostError("cannot open " + path + ": " + std::strerror(errno));
        // Every size in the header is held to the bytes the file has, in 64
        // bits: a size field is the file's claim, not a fact. That needs the
        // file's length, which a pipe does not have.
        struct _stat64 st {};
        // A pipe or device is refused because the header sizes are checked against the file's
        // length.
        if (_fstat64(_fileno(file.get()), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
            throw HostError("cannot open " + path + ": not a file (this build reads WAV files, not pipes or devices)");
        const auto fileSize = static_cast<std::uint64_t>(st.st_size);
        const WavHeader header = ReadWavHeader(
            [&](std::uint64_t offset, unsigned char* dest, std::size_t count) -> std::size_t {
                if (_fseeki64(file.get(), static_cast<__int64>(offset), SEEK_SET) != 0)
                    return 0;
                return std::fread(dest, 1, count, file.get());
            },
            fileSize);
        if (header.status == WavHeader::Status::NotWav)
            throw HostError("cannot open " + path + ": not a WAV file (this build reads WAV only)");
        if (header.status == WavHeader::Status::Damaged)
            throw HostError("cannot open " + path + ": " + header.damage);
        format = header.format;
        channels = header.channels;
        rate = static_cast<int>(header.sampleRate);
        bits = header.bitsPerSample;
        // Any other combination of format tag and bit depth is refused, as are zero channels or a
        // zero rate.
        const bool supported = (format == kWavPcm && (bits == 16 || bits == 24 || bits == 32)) ||
                               (format == kWavFloat && (bits == 32 || bits == 64));
        if (!supported || channels < 1 || rate < 1)
            throw HostError("cannot open " + path + ": unsupported WAV encoding");
        CheckBlockAlign(header, path);
        // For example, stereo 24-bit gives 6 bytes per frame.
        bytesPerFrame = static_cast<std::size_t>(channels) * (bits / 8u);
        // Only the frames that are there: a cut file holds fewer than announced.
        const std::uint64_t left = fileSize - std::min(fileSize, header.dataOffset);
        // For example, a data chunk of 600000 bytes with only 300000 bytes after its offset gives
        // 75000 stereo 16-bit frames; announced keeps the header's larger count for the truncation
        // check.
        frames = static_cast<std::int64_t>(std::min<std::uint64_t>(header.dataSize, left) / bytesPerFrame);
        announced = FramesAnnouncedByDataChunk(header.dataSize, header.blockAlign);
        // Reading the header moved the file position, so Read starts from the data offset set
        // here.
        if (_fseeki64(file.get(), static_cast<__int64>(header.dataOffset), SEEK_SET) != 0)
            throw HostError("cannot open " + path + ": cannot reach its data");
    }
    int Channels() const override { return channels; }
    int SampleRate() const override { return rate; }
    std::int64_t Frames() const override { return frames; }
    std::int64_t AnnouncedFrames() const override { return announced; }
    std::int64_t Read(double* interleaved, std::int64_t count) override
    {
        // Reads never go past the frames counted in the constructor, so trailing chunks after the
        // data are not decoded as audio.
        count = std::min(count, frames - done);
        if (count <= 0)
            return 0;
        raw.resize(static_cast<std::size_t>(count) * bytesPerFrame);
        // fread counts whole frames only, so a partial frame at the end of the file is not
        // converted.
        const std::size_t got = std::fread(raw.data(), bytesPerFrame, static_cast<std::size_t>(count), file.get());
        const std::size_t samples = got * static_cast<std::size_t>(channels);
        const unsigned char* p = raw.data();
        for (std::size_t i = 0; i < samples; ++i) {
            double v = 0;
            if (format == kWavFloat && bits == 32) {
                float f;
                std::memcpy(&f, p, 4);
                v = f;
            } else if (format == kWavFloat) {
                std::memcpy(&v, p, 8);
            } else if (bits == 16) {
                // 16-bit values divided by 32768 fall between -1.0 and just under 1.0.
                v = static_cast<std::int16_t>(ReadLe16(p)) / 32768.0;
            } else if (bits == 24) {
                // The three bytes are shifted into the top of a 32-bit word so bit 23 becomes the
                // sign, then scaled like 32-bit PCM; bytes 00 00 80 give 0x80000000, which is
                // -1.0.
                v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) /
                    2147483648.0;
            } else {
                v = static_cast<std::int32_t>(ReadLe32(p)) / 2147483648.0;
            }
            interleaved[i] = v;
            p += bits / 8;
        }
        done += static_cast<std::int64_t>(got);
        return static_cast<std::int64_t>(got);
    }

private:
    File file;
    std::uint16_t format = 0;
    int channels = 0;
    int rate = 0;
    unsigned bits = 0;
    std::size_t bytesPerFrame = 0;
    std::int64_t frames = 0;
    std::int64_t announced = 0;
    std::int64_t done = 0;
    std::vector<unsigned char> raw;
};

// Stores v little-endian, low byte first.
void Put32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// 32-bit float WAV: the header is written with the final sizes on Close.
class WavWriter final : public AudioWriter {
public:
    WavWriter(const OutputFile& output, int channels, int sampleRate)
        : finalPath(output.FinalPath()),
          file(std::fopen(output.TempPath().c_str(), "wb")),
          channels(channels),
          rate(sampleRate)
    {
        // A final name that is not .wav throws here even though the temporary file was already
        // opened.
        CheckOutputFormat(finalPath);
        if (!file)
            throw HostError("cannot write " + finalPath + ": " + std::strerror(errno));
        WriteHeader();
    }
    void Write(const double* interleaved, std::int64_t frames) override
    {
        const std::size_t samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
        buffer.resize(samples);
        for (std::size_t i = 0; i < samples; ++i)
            buffer[i] = static_cast<float>(interleaved[i]);
        if (std::fwrite(buffer.data(), sizeof(float), samples, file.get()) != samples)
            throw HostError("cannot write " + finalPath + ": " + std::strerror(errno));
        dataBytes += samples * sizeof(float);
    }
    void Close() override
    {
        // The header is written again over the first 44 bytes with the sizes counted so far.
        // release hands the stream to fclose, so the File member does not close it a second time.
        const bool ok = std::fseek(file.get(), 0, SEEK_SET) == 0 && WriteHeader() && std::fclose(file.release()) == 0;
        if (!ok)
            throw HostError("cannot write " + finalPath);
    }

private:
    bool WriteHeader()
    {
        unsigned char h[44];
        std::memcpy(h, "RIFF", 4);
        // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
        Put32(h + 4, static_cast<std::uint32_t>(36 + dataBytes));
        std::memcpy(h + 8, "WAVEfmt ", 8);
        Put32(h + 16, 16);
        h[20] = kWavFloat, h[21] = 0;
        h[22] = static_cast<unsigned char>(channels), h[23] = 0;
        Put32(h + 24, static_cast<std::uint32_t>(rate));
        // The byte rate is rate × channels × 4, e.g. 48000 × 2 × 4 = 384000, and the block align
        // is channels × 4, e.g. 8.
        Put32(h + 28, static_cast<std::uint32_t>(rate * channels * 4));
        h[32] = static_cast<unsigned char>(channels * 4), h[33] = 0;
        h[34] = 32, h[35] = 0;
        std::memcpy(h + 36, "data", 4);
        Put32(h + 40, static_cast<std::uint32_t>(dataBytes));
        return std::fwrite(h, 1, sizeof h, file.get()) == sizeof h;
    }

    std::string finalPath;
    File file;
    int channels;
    int rate;
    std::uint64_t dataBytes = 0;
    std::vector<float> buffer;
};

} // namespace

std::unique_ptr<AudioReader> AudioReader::Open(const std::string& path) { return std::make_unique<WavReader>(path); }

std::unique_ptr<AudioWriter> AudioWriter::Create(const OutputFile& file, int channels, int sampleRate)
{
    return std::make_unique<WavWriter>(file, channels, sampleRate);
}

void CheckOutputFormat(const std::string& path)
{
    const auto dot = path.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext != "wav")
        throw HostError("unsupported output format for " + path + " (this build writes .wav only)");
}

} // namespace tavrel::host
