// The offline host's library: its host-side objects, parameters by name,
// the state file, and the allocation check it relies on.

#include "support/AllocationCounter.h"
#include "support/RiffBytes.h"
#include "tools/host/HostError.h"
#include "tools/host/PluginInstance.h"
#include "tools/host/Render.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace tavrel::host {
namespace {

using namespace vst3;

// Writes five bytes and reads from offset 1: the 8-byte request delivers the 4 bytes left,
// starting with the second byte written, 2, and leaves the position at the end, 5.
TEST(MemoryStream, ReadsWritesAndSeeksWithinLimits)
{
    auto s = Ref<MemoryStream>::Adopt(new MemoryStream());
    uint8 data[5] = {1, 2, 3, 4, 5};
    int32 done = -1;
    EXPECT_EQ(s->write(data, 5, &done), kResultOk);
    EXPECT_EQ(done, 5);
    int64 pos = -1;
    EXPECT_EQ(s->seek(1, IBStream::kIBSeekSet, &pos), kResultOk);
    uint8 out[8] = {};
    EXPECT_EQ(s->read(out, 8, &done), kResultOk); // short read still delivers
    EXPECT_EQ(done, 4);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(s->read(out, 4, &done), kResultFalse); // nothing left
    EXPECT_EQ(done, 0);
    // The 4-byte read from offset 1 moved the position to 5, and the refused seek still reports
    // that position through its out-pointer.
    EXPECT_EQ(s->seek(-1, IBStream::kIBSeekSet, &pos), kResultFalse); // before the start: refused, position kept
    EXPECT_EQ(pos, 5);
    // A position beyond the data is accepted, and a later read from it finds nothing, just as at
    // the end.
    EXPECT_EQ(s->seek(100, IBStream::kIBSeekSet, nullptr), kResultOk); // past the end: reads deliver nothing
    EXPECT_EQ(s->read(out, 4, nullptr), kResultFalse);
    // A negative byte count counts as an argument error, not as an empty read; origin 7 in the
    // next line is none of the three seek origins.
    EXPECT_EQ(s->read(out, -3, &done), kInvalidArgument);
    EXPECT_EQ(s->seek(0, 7, nullptr), kInvalidArgument);
}

// The three modes differ only in the result code: each row gives the result for a read that finds
// 3 of the 4 bytes it asked for, then for one that finds none.
TEST(MemoryStream, ShortReadModesReportAsHostsDo)
{
    const std::vector<uint8> bytes = {9, 8, 7};
    struct Case {
        MemoryStream::ShortRead mode;
        tresult partial, empty;
    } cases[] = {
        {MemoryStream::ShortRead::FailWhenEmpty, kResultOk, kResultFalse},
        {MemoryStream::ShortRead::AlwaysOk, kResultOk, kResultOk},
        {MemoryStream::ShortRead::FailWhenShort, kResultFalse, kResultFalse},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh stream over the same three bytes, so its first read is always the
        // short one and its second always finds the end.
        auto s = Ref<MemoryStream>::Adopt(new MemoryStream(bytes, c.mode));
        uint8 out[4] = {};
        int32 done = 0;
        EXPECT_EQ(s->read(out, 4, &done), c.partial);
        EXPECT_EQ(done, 3); // the bytes arrive whatever the result says
        EXPECT_EQ(out[2], 7);
        EXPECT_EQ(s->read(out, 4, &done), c.empty);
    }
}

TEST(ParameterChanges, QueuesKeepOrderAndCapacityWithoutAllocating)
{
    // Capacity is fixed when the object is built: two parameter queues of three points each, as
    // the calls below show, so the scope opened afterwards counts only what Add allocates.
    auto changes = Ref<ParameterChanges>::Adopt(new ParameterChanges(2, 3));
    tavrel::test::AllocationScope scope;
    EXPECT_TRUE(changes->Add(7, 10, 0.1));
    EXPECT_TRUE(changes->Add(7, 2, 0.2));
    EXPECT_TRUE(changes->Add(7, 10, 0.3)); // same offset replaces
    // After the replacement, the queue holds offsets 10 and 2, so offset 5 takes the third and
    // last slot; Add returns false once every slot is taken.
    EXPECT_TRUE(changes->Add(7, 5, 0.4));
    EXPECT_FALSE(changes->Add(7, 6, 0.5)); // queue full
    EXPECT_TRUE(changes->Add(8, 0, 1.0));
    EXPECT_FALSE(changes->Add(9, 0, 1.0)); // no queue left
    EXPECT_EQ(scope.Count(), 0u);

    ASSERT_EQ(changes->getParameterCount(), 2);
    IParamValueQueue* q = changes->getParameterData(0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->getParameterId(), 7u);
    ASSERT_EQ(q->getPointCount(), 3);
    // Points come back sorted by offset, not in the order they were added, and offset 10 carries
    // the replacing value 0.3, not 0.1.
    const int32 offsets[3] = {2, 5, 10};
    const double values[3] = {0.2, 0.4, 0.3};
    for (int32 i = 0; i < 3; ++i) {
        int32 offset = -1;
        double value = -1;
        EXPECT_EQ(q->getPoint(i, &offset, &value), kResultOk);
        EXPECT_EQ(offset, offsets[i]);
        EXPECT_EQ(value, values[i]);
    }
    // Index 3 equals the point count and lies out of range; queue indices 2 and -1 both fall
    // outside the two queues in use.
    EXPECT_EQ(q->getPoint(3, nullptr, nullptr), kInvalidArgument);
    EXPECT_EQ(changes->getParameterData(2), nullptr);
    EXPECT_EQ(changes->getParameterData(-1), nullptr);
    changes->Clear();
    EXPECT_EQ(changes->getParameterCount(), 0);
}

TEST(AttributeList, StringsAreTruncatedAndTerminated)
{
    auto list = Ref<AttributeList>::Adopt(new AttributeList());
    EXPECT_EQ(list->setString("name", u"Lead vocal"), kResultOk);
    char16 small[5];
    std::fill(std::begin(small), std::end(small), u'#');
    // sizeof small is 10 bytes, five char16 units: four characters plus the terminator fit, so
    // "Lead vocal" comes back as "Lead".
    EXPECT_EQ(list->getString("name", small, sizeof small), kResultOk); // size in bytes
    EXPECT_EQ(std::u16string(small), u"Lead");
    char16 one[1] = {u'#'};
    EXPECT_EQ(list->getString("name", one, 1), kInvalidArgument); // room for nothing
    int64 i = 0;
    EXPECT_EQ(list->getInt("name", &i), kResultFalse); // wrong type
    EXPECT_EQ(list->getInt(nullptr, &i), kInvalidArgument);
    const void* bin = nullptr;
    uint32 size = 0;
    const uint8 png[3] = {1, 2, 3};
    EXPECT_EQ(list->setBinary("image", png, 3), kResultOk);
    EXPECT_EQ(list->getBinary("image", &bin, &size), kResultOk);
    EXPECT_EQ(size, 3u);

    auto app = Ref<HostApplication>::Adopt(new HostApplication(u"Test Host"));
    String128 name{};
    EXPECT_EQ(app->getName(name), kResultOk);
    EXPECT_EQ(std::u16string(name), u"Test Host");
    void* obj = nullptr;
    TUID messageId, listId;
    // TUIDs are plain 16-byte arrays, filled by copying the interface IDs' bytes.
    std::memcpy(messageId, IMessage::iid.bytes, 16);
    std::memcpy(listId, IAttributeList::iid.bytes, 16);
    ASSERT_EQ(app->createInstance(messageId, messageId, &obj), kResultOk);
    // Adopt takes over the reference that createInstance handed out, so the message is released
    // when the Ref goes.
    auto message = Ref<IMessage>::Adopt(static_cast<IMessage*>(obj));
    message->setMessageID("hello");
    EXPECT_STREQ(message->getMessageID(), "hello");
    EXPECT_NE(message->getAttributes(), nullptr);
    // A class ID for a message paired with the attribute-list interface is refused, and the
    // out-pointer is reset to null.
    EXPECT_EQ(app->createInstance(messageId, listId, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
}

class GainHost : public ::testing::Test {
protected:
    // Each test gets a fresh instance of the gain bundle, so parameter values and states never
    // carry over from one test to the next.
    void SetUp() override { plugin = PluginInstance::Create(Module::Load(TAVREL_GAIN_BUNDLE)); }
    std::unique_ptr<PluginInstance> plugin;
};

TEST_F(GainHost, ParametersByNameAndValue)
{
    // FindParameter returns a reference into the instance's table, so the address comparison on
    // the next line checks that both lookups reach the same entry.
    const ParameterEntry& gain = plugin->FindParameter("Gain");
    EXPECT_EQ(&plugin->FindParameter(" gain "), &gain); // trimmed, case-insensitive fallback
    // Gain spans -24 to 12 dB, 36 dB in all: -6 dB sits 18 dB above the bottom, giving 18/36 =
    // 0.5, and +12 is the top, giving 1.0.
    EXPECT_NEAR(plugin->ParseValue(gain, "-6"), 18.0 / 36.0, 1e-12);
    EXPECT_NEAR(plugin->ParseValue(gain, "+12"), 1.0, 1e-12);
    const ParameterEntry* bypass = plugin->FindBypass();
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(plugin->ParseValue(*bypass, "on"), 1.0);
    EXPECT_EQ(plugin->ParseValue(*bypass, "0"), 0.0);

    // Each assignment must throw HostError, and the expected text only has to appear somewhere in
    // its message.
    struct Bad {
        const char* assignment;
        const char* message;
    } cases[] = {
        {"Volume=1", "unknown parameter \"Volume\"; valid names: \"Gain\", \"Bypass\""},
        {"Gain=12.5", "value 12.5 is out of range for \"Gain\" (-24 to 12 dB)"},
        {"Gain=loud", "invalid value \"loud\" for \"Gain\"; expected a number from -24 to 12"},
        {"Gain=nan", "invalid value \"nan\" for \"Gain\""},
        {"Bypass=maybe", "invalid value \"maybe\" for \"Bypass\"; valid values: \"off\", \"on\""},
        {"Gain", "expected Name=value"},
    };
    for (const auto& c : cases) {
        try {
            plugin->SetParameterByText(c.assignment);
            ADD_FAILURE() << c.assignment << " was accepted";
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // -12 dB sits 12 dB above -24, so 12/36 in normalized terms; the assignment reaches the
    // controller and also leaves exactly one queued input change.
    plugin->SetParameterByText("Gain=-12");
    EXPECT_NEAR(plugin->Controller()->getParamNormalized(gain.id), 12.0 / 36.0, 1e-6);
    EXPECT_EQ(plugin->InputChanges().getParameterCount(), 1);
}

TEST_F(GainHost, StateFileRoundTripAndDamage)
{
    plugin->SetParameterByText("Gain=3");
    plugin->SetParameterByText("Bypass=on");
    const auto saved = plugin->SaveState();
    const auto component = plugin->SaveComponentState();
    // The gain plug-in's own component state is 8 bytes, while SaveState wraps it in the host's
    // file format.
    EXPECT_EQ(component.size(), 8u);

    auto other = PluginInstance::Create(Module::Load(TAVREL_GAIN_BUNDLE));
    other->LoadState(saved);
    EXPECT_EQ(other->SaveComponentState(), component);
    auto bare = PluginInstance::Create(Module::Load(TAVREL_GAIN_BUNDLE));
    bare->LoadState(component); // a bare component state is accepted too
    EXPECT_EQ(bare->SaveComponentState(), component);

    // Three damaged copies of a valid file: the last 3 bytes cut, byte 8 raised to 0xFF, and byte
    // 4 set to 9; LoadState must throw HostError for each one.
    std::vector<uint8> cut(saved.begin(), saved.end() - 3);
    std::vector<uint8> lying = saved;
    lying[8] = 0xFF; // component length larger than the file
    std::vector<uint8> badVersion = saved;
    badVersion[4] = 9;
    for (const auto* bytes : {&cut, &lying, &badVersion})
        EXPECT_THROW(other->LoadState(*bytes), HostError);
    EXPECT_THROW(other->LoadState({1, 2, 3}), HostError); // the plug-in refuses 3 bytes
}

TEST_F(GainHost, ProcessRefusesMisuseAndLoudnessIsMeasured)
{
    ProcessConfig config;
    // Prepared for at most 64 frames, so the 128-frame call below is refused rather than
    // processed.
    config.maxBlock = 64;
    plugin->Setup(config);
    plugin->Activate();
    std::vector<float> l(128, 0.5f), r(128, 0.5f);
    float* io[2] = {l.data(), r.data()};
    EXPECT_EQ(plugin->Process(io, io, 128), kInvalidArgument); // more than prepared
    double* io64[2] = {nullptr, nullptr};
    EXPECT_EQ(plugin->Process(io64, io64, 64), kInvalidArgument); // wrong precision
    // The same pointer arrays serve as input and output, so the plug-in must handle processing in
    // place.
    EXPECT_EQ(plugin->Process(io, io, 64), kResultOk);            // in place
    EXPECT_THROW(plugin->Setup(ProcessConfig{48000, 512, 3}), HostError);

    // A 1 kHz sine peaking at -20 dBFS in both channels: each channel's mean
    // square is -23 dB, two channels add 3 dB, and the K-weighting gain at
    // 1 kHz cancels the -0.691 offset: -20 LUFS.
    const int rate = 48000;
    // Five seconds of interleaved stereo at 48 kHz, 480000 doubles, with both channels of each
    // frame holding the same sample.
    std::vector<double> sine(static_cast<std::size_t>(rate) * 2 * 5);
    for (std::size_t i = 0; i < sine.size() / 2; ++i)
        sine[2 * i] = sine[2 * i + 1] = 0.1 * std::sin(2 * 3.14159265358979 * 1000.0 * static_cast<double>(i) / rate);
    const Loudness loud = MeasureLoudness(sine.data(), static_cast<std::int64_t>(sine.size() / 2), 2, rate);
    EXPECT_NEAR(loud.integratedLufs, -20.0, 0.1);
    // A peak of 0.1 is -20 dBFS, and a 1 kHz sine at 48 kHz has no inter-sample overshoot worth
    // the 0.1 dB tolerance.
    EXPECT_NEAR(loud.truePeakDb, -20.0, 0.1);
}

std::string ReadBytes(const std::string& path)
{
    // Reads the whole file into a string; a file that cannot be opened yields an empty string.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Renders through a fresh instance of the gain plug-in at -6 dB; the input
// either named or fed through a pipe that the host opens by name, as it
// would /dev/stdin.
RenderResult RenderGain(const std::string& input, bool throughPipe, const std::string& output, bool acceptTruncated)
{
    auto plugin = PluginInstance::Create(Module::Load(TAVREL_GAIN_BUNDLE));
    plugin->SetParameterByText("Gain=-6");
    RenderOptions options;
    options.acceptTruncated = acceptTruncated;
    if (!throughPipe)
        return RenderFile(*plugin, input, output, options);
    // ends[0] is the read end handed to the renderer, ends[1] the write end the writer thread
    // fills.
    int ends[2];
    if (::pipe(ends) != 0)
        throw std::runtime_error("pipe");
    // The file is read into the lambda's own copy before the thread starts; the loop resumes after
    // partial writes, and closing the write end gives the reader its end of file.
    std::thread writer([&, bytes = ReadBytes(input)] {
        // A reader that gives up early must not end the test by SIGPIPE.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(ends[1], bytes.data() + done, bytes.size() - done);
            // Once the reader has closed its end, write fails instead of raising SIGPIPE, and the
            // loop stops.
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(ends[1]);
    });
    // The destructor runs whether RenderFile returns or throws; closing the read end first makes a
    // writer blocked on a full pipe fail and exit, so join cannot hang.
    struct Cleanup {
        int readEnd;
        std::thread& writer;
        ~Cleanup()
        {
            ::close(readEnd);
            writer.join();
        }
    } cleanup{ends[0], writer};
    // The /dev/fd/N path lets RenderFile open the read end by name, just as it would any file.
    return RenderFile(*plugin, "/dev/fd/" + std::to_string(ends[0]), output, options);
}

// A pipe reads as the same file on disk: the same output to the bit, the
// same length and the same verdict on a file cut short.
TEST(PipedInput, RendersAsTheFileOnDisk)
{
    // The process ID in the directory name keeps runs in parallel from sharing files.
    const auto dir = std::filesystem::temp_directory_path() / ("tavrel-piped-input-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string floatWav = (dir / "float.wav").string(), flac = (dir / "in.flac").string();
    GenerateDemo(floatWav, 1.0);
    GenerateDemo(flac, 1.0);
    // 24-bit stereo PCM of the same signal, a frame of six bytes: a reader
    // that loses bytes on the way reads noise.
    int channels = 0;
    double rate = 0;
    const std::vector<double> signal = ReadAudioFile(floatWav, channels, rate);
    // Three bytes per sample, so six per stereo frame; the RIFF size adds the 36 header bytes that
    // follow it to the data.
    const auto dataBytes = static_cast<std::uint32_t>(signal.size() * 3);
    test::RiffBytes wav = test::RiffWave(36 + dataBytes);
    wav.Tag("fmt ").U32(16).Format(1, 2, 48000, 24).Tag("data").U32(dataBytes);
    for (const double v : signal)
        wav.U24(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 8388607.0))));
    const std::string& pcm24 = wav.data;
    const std::string wav24 = (dir / "pcm24.wav").string(), cut24 = (dir / "cut24.wav").string(),
                      cutFloat = (dir / "cutfloat.wav").string();
    std::ofstream(wav24, std::ios::binary) << pcm24;
    // 100001 bytes leave 99957 after the 44-byte header: 16659 whole frames plus half a frame,
    // which is the expected (100001 - 44) / 6.
    std::ofstream(cut24, std::ios::binary) << pcm24.substr(0, 100001);
    std::ofstream(cutFloat, std::ios::binary) << ReadBytes(floatWav).substr(0, 100000);

    // frames of -1 skips the frame count check; announced is 0 for complete files and 48000 where
    // the header promises more than the file holds.
    struct Case {
        const char* label;
        std::string input;
        std::int64_t frames, announced;
    } cases[] = {
        {"float WAV", floatWav, 48000, 0},
        {"24-bit WAV", wav24, 48000, 0},
        {"FLAC", flac, 48000, 0},
        {"cut 24-bit WAV, accepted", cut24, (100001 - 44) / 6, 48000},
        {"cut float WAV, accepted", cutFloat, -1, 48000},
    };
    const std::string fromDisk = (dir / "disk.wav").string(), fromPipe = (dir / "pipe.wav").string();
    for (const Case& c : cases) {
        try {
            // Both renders accept truncation; the pipe result is compared with the disk result,
            // field by field and byte by byte.
            const RenderResult disk = RenderGain(c.input, false, fromDisk, true);
            const RenderResult pipe = RenderGain(c.input, true, fromPipe, true);
            if (c.frames >= 0) {
                EXPECT_EQ(disk.frames, c.frames) << c.label;
            }
            EXPECT_EQ(disk.announcedFrames, c.announced) << c.label;
            EXPECT_EQ(pipe.frames, disk.frames) << c.label;
            EXPECT_EQ(pipe.announcedFrames, disk.announcedFrames) << c.label;
            EXPECT_TRUE(ReadBytes(fromPipe) == ReadBytes(fromDisk)) << c.label << ": the renders differ";
        } catch (const HostError& e) {
            ADD_FAILURE() << c.label << ": " << e.what();
        }
    }
    // Not accepted, a cut input is refused from a pipe as from the disk.
    for (const std::string& cut : {cut24, cutFloat}) {
        std::string diskError, pipeError;
        try {
            RenderGain(cut, false, fromDisk, false);
        } catch (const HostError& e) {
            diskError = e.what();
        }
        try {
            RenderGain(cut, true, fromPipe, false);
        } catch (const HostError& e) {
            pipeError = e.what();
        }
        // Only the text from the shared phrase on must match; a message without that phrase is
        // marked, so both checks below fail.
        const auto tail = [](const std::string& message) {
            const auto at = message.find(" is shorter than its header announces: 48000 frames");
            return at == std::string::npos ? "not refused as cut: " + message : message.substr(at);
        };
        EXPECT_EQ(tail(pipeError), tail(diskError));
        // rfind at position 0 returns 0 only when the message starts with " is shorter", that is,
        // when the disk render was refused as cut.
        EXPECT_EQ(tail(diskError).rfind(" is shorter", 0), 0u) << diskError;
    }
    std::filesystem::remove_all(dir);
}

TEST(AllocationCheck, SeesAllocationsInsideAModule)
{
    // The test executable's operator new must be the one the module calls;
    // otherwise the battery's allocation test would pass blindly.
    auto plugin = PluginInstance::Create(Module::Load(TAVREL_GAIN_ALLOCATING_BUNDLE));
    plugin->Setup(ProcessConfig{});
    plugin->Activate();
    // The first block runs before the scope opens, so one-time allocations stay out of the count,
    // and only the second block's allocations are seen.
    std::vector<float> l(512), r(512);
    float* io[2] = {l.data(), r.data()};
    plugin->Process(io, io, 512);
    tavrel::test::AllocationScope scope;
    plugin->Process(io, io, 512);
    EXPECT_GT(scope.Count(), 0u);
}

} // namespace
} // namespace tavrel::host
