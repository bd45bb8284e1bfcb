// The offline host's input files: what a WAV header announces against what
// the file holds, and headers that lie about their sizes. Built for Linux
// (libsndfile) and for Windows (the host's own WAV reader, under Wine): both
// must read the same files alike and refuse the same damaged ones.

#include "support/AllocationCounter.h"
#include "support/RiffBytes.h"
#include "tools/host/AudioFile.h"
#include "tools/host/HostError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace tavrel::host {
namespace {

using Bytes = tavrel::test::RiffBytes;
using tavrel::test::RiffWave;

class AudioFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Other builds may run the same test at the same time.
        dir = std::filesystem::temp_directory_path() /
              ("tavrel-audio-file-test-" + test + "-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const auto path = (dir / name).string();
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::filesystem::path dir;
};

// Stereo 24-bit PCM whose samples are known: frame i holds i * 1000 - 50000
// on the left and its negative on the right.
std::string Pcm24(int frames)
{
    Bytes b;
    for (int i = 0; i < frames; ++i)
        for (const std::int32_t v : {i * 1000 - 50000, 50000 - i * 1000})
            b.U24(static_cast<std::uint32_t>(v));
    return b.data;
}

TEST_F(AudioFileTest, FramesAreWhatTheFileHoldsAndTheHeaderAnnouncesItsOwn)
{
    constexpr int kFrames = 100;
    const std::string pcm = Pcm24(kFrames);
    struct Case {
        const char* label;
        std::string bytes;
        std::int64_t frames, announced;
    } cases[] = {
        {"whole", RiffWave().Tag("fmt ").U32(16).Format(1, 2, 48000, 24).Tag("data").U32(600).data + pcm, 100, 100},
        {"cut in its data", RiffWave().Tag("fmt ").U32(16).Format(1, 2, 48000, 24).Tag("data").U32(600).data +
                                pcm.substr(0, 301),
         50, 100},
        // Odd-sized chunks are padded to an even length.
        {"padded chunks before the format", RiffWave().Tag("JUNK").U32(3).Zeros(4).Tag("fmt ").U32(18)
                                                    .Format(1, 2, 48000, 24).Zeros(2).Tag("data").U32(600).data + pcm,
         100, 100},
        // A writer that could not seek back announces nothing.
        {"streamed, size unknown",
         RiffWave().Tag("fmt ").U32(16).Format(1, 2, 48000, 24).Tag("data").U32(0xFFFFFFFF).data + pcm, 100, 0},
    };
    for (const Case& c : cases) {
        const auto reader = AudioReader::Open(Write("in.wav", c.bytes));
        EXPECT_EQ(reader->Channels(), 2) << c.label;
        EXPECT_EQ(reader->SampleRate(), 48000) << c.label;
        EXPECT_EQ(reader->Frames(), c.frames) << c.label;
        EXPECT_EQ(reader->AnnouncedFrames(), c.announced) << c.label;
        std::vector<double> samples(2 * kFrames);
        ASSERT_EQ(reader->Read(samples.data(), kFrames), c.frames) << c.label;
        for (std::int64_t i = 0; i < c.frames; ++i) {
            const auto k = static_cast<std::size_t>(i);
            ASSERT_EQ(samples[2 * k], static_cast<double>(i * 1000 - 50000) / 8388608.0) << c.label << ", frame " << i;
            ASSERT_EQ(samples[2 * k + 1], static_cast<double>(50000 - i * 1000) / 8388608.0) << c.label;
        }
    }
}

// However many chunks come before the data, the data chunk's announcement is
// found: a cut file is told from a whole one.
TEST_F(AudioFileTest, ManyChunksBeforeTheDataStillAnnounceItsLength)
{
    constexpr int kFrames = 100;
    for (const int chunksBefore : {63, 64, 70})
        for (const int announced : {kFrames, 10 * kFrames}) {
            Bytes b = RiffWave();
            for (int i = 1; i < chunksBefore; ++i)
                b.Tag("JUNK").U32(2).Zeros(2);
            b.Tag("fmt ").U32(16).Format(1, 2, 48000, 24).Tag("data").U32(static_cast<std::uint32_t>(6 * announced));
            const auto reader = AudioReader::Open(Write("chunks.wav", b.data + Pcm24(kFrames)));
            EXPECT_EQ(reader->Frames(), kFrames) << chunksBefore << " chunks";
            EXPECT_EQ(reader->AnnouncedFrames(), announced) << chunksBefore << " chunks";
        }
}

// Headers whose sizes point outside the file: each is refused at once, with
// no more memory than the file's size calls for.
TEST_F(AudioFileTest, HeadersThatLieAboutTheirSizesAreRefused)
{
    // A format chunk's body, then eight bytes that make the file 44 bytes long.
    const std::string body = Bytes().Format(1, 2, 48000, 24).data + std::string(8, '\0');
    struct Case {
        const char* label;
        std::string bytes;
        const char* why = ""; // the reason the message must give, where it matters
    } cases[] = {
        // Seen as -8 by a 32-bit seek: back onto itself, for ever.
        {"JUNK chunk of 0xFFFFFFF8 bytes", RiffWave().Tag("JUNK").U32(0xFFFFFFF8).Zeros(24).data},
        // Padded to an even length, wraps to 0 in 32 bits.
        {"fmt chunk of 0xFFFFFFFF bytes", RiffWave().Tag("fmt ").U32(0xFFFFFFFF).data + body},
        // Allocated and zeroed whole before the short read is noticed.
        {"fmt chunk of 0xFFFFFFF0 bytes", RiffWave().Tag("fmt ").U32(0xFFFFFFF0).data + body},
        {"fmt chunk longer than the file", RiffWave().Tag("fmt ").U32(40).data + body},
        {"cut inside the format chunk", RiffWave().Tag("fmt ").U32(16).data + body.substr(0, 10)},
        {"data before the format",
         RiffWave().Tag("data").U32(8).Zeros(8).Tag("fmt ").U32(16).data + body.substr(0, 16)},
        {"no data chunk", RiffWave().Tag("fmt ").U32(16).data + body.substr(0, 16)},
        {"no channels", RiffWave().Tag("fmt ").U32(16).Format(1, 0, 48000, 24).Tag("data").U32(0).data},
        {"not RIFF", Bytes().Tag("RIFX").U32(36).Tag("WAVE").Zeros(32).data},
        // Stereo 32-bit float whose frames the header makes 4 bytes long, not 8.
        {"block alignment against the format",
         RiffWave().Tag("fmt ").U32(16).U16(3).U16(2).U32(48000).U32(384000).U16(4).U16(32).Tag("data").U32(800).Zeros(800)
             .data,
         "block alignment 4 does not match 2 channels × 4 bytes per sample (8)"},
    };
    for (const Case& c : cases) {
        const std::string path = Write("hostile.wav", c.bytes);
        tavrel::test::AllocationScope scope;
        try {
            AudioReader::Open(path);
            ADD_FAILURE() << c.label << ": accepted";
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find("cannot open " + path + ": " + c.why), std::string::npos)
                << c.label << ": " << e.what();
        }
        EXPECT_LT(scope.Bytes(), 64u * 1024) << c.label;
    }
}

} // namespace
} // namespace tavrel::host
