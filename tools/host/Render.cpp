/*
 * Renders an input file through a plug-in instance block by block and measures the loudness of
 * what it writes. RenderFile checks the input and output first, then sets up and activates the
 * plug-in offline. Its loop reads interleaved frames, splits them into per-channel 32- or 64-bit
 * buffers and processes them. It writes the kept output to an AudioWriter over an OutputFile and
 * feeds the same frames to a libebur128 meter. Latency is read after the first block; with
 * compensation the first latency frames are dropped and zero blocks past the input's end make up
 * the rest. The output is closed and committed only after the loop, so a throw before that skips
 * Commit.
 */
#include "tools/host/Render.h"

#include "tools/host/AudioFile.h"
#include "tools/host/HostError.h"
#include "tools/host/OutputFile.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace tavrel::host {

namespace {

// ebur128_destroy takes the address of the pointer, so the deleter passes the address of its own
// copy.
struct EburDeleter {
    void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
};

// One libebur128 state for integrated loudness, loudness range and true peak; frames may be added
// over any number of calls before Result is read.
class LoudnessMeter {
public:
    LoudnessMeter(int channels, double rate)
        : state(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                             EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM)),
          channels(channels)
    {
        // A null state becomes a HostError here, so Add and Result never work on a null state.
        if (!state)
            throw HostError("cannot measure loudness at this sample rate");
    }
    void Add(const double* frames, std::int64_t count)
    {
        // A zero or negative count adds nothing.
        if (count > 0)
            ebur128_add_frames_double(state.get(), frames, static_cast<std::size_t>(count));
    }
    Loudness Result() const
    {
        Loudness l;
        ebur128_loudness_global(state.get(), &l.integratedLufs);
        ebur128_loudness_range(state.get(), &l.rangeLu);
        double peak = 0;
        // True peak is measured per channel and the largest linear value is kept; for example a
        // peak of 0.5 gives 20·log10(0.5) ≈ -6.02 dBTP, while a peak of zero gives -inf.
        for (int c = 0; c < channels; ++c) {
            double p = 0;
            ebur128_true_peak(state.get(), static_cast<unsigned>(c), &p);
            peak = std::max(peak, p);
        }
        l.truePeakDb = peak > 0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
        return l;
    }

private:
    std::unique_ptr<ebur128_state, EburDeleter> state;
    int channels;
};

// Completes the file (its header) and renames it into place.
void Finish(AudioWriter& writer, OutputFile& file)
{
    writer.Close();
    file.Commit();
}

std::string Seconds(std::int64_t frames, double rate)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", rate > 0 ? static_cast<double>(frames) / rate : 0.0);
    return buf;
}

} // namespace

// Gives both the frame counts and their durations, e.g. "in.wav is shorter than its header
// announces: 48000 frames (1.000 s) announced, 30000 frames (0.625 s) present".
std::string TruncatedInputMessage(const std::string& path, std::int64_t announced, std::int64_t present,
                                  double sampleRate)
{
    return path + " is shorter than its header announces: " + std::to_string(announced) + " frames (" +
           Seconds(announced, sampleRate) + ") announced, " + std::to_string(present) + " frames (" +
           Seconds(present, sampleRate) + ") present";
}

Loudness MeasureLoudness(const double* interleaved, std::int64_t frames, int channels, double sampleRate)
{
    LoudnessMeter meter(channels, sampleRate);
    meter.Add(interleaved, frames);
    return meter.Result();
}

// The buffer is sized from Frames(), read in one call and then shrunk to the frames Read actually
// returned.
std::vector<double> ReadAudioFile(const std::string& path, int& channels, double& sampleRate)
{
    const auto reader = AudioReader::Open(path);
    channels = reader->Channels();
    sampleRate = reader->SampleRate();
    std::vector<double> data(static_cast<std::size_t>(reader->Frames()) * static_cast<std::size_t>(channels));
    const std::int64_t got = reader->Read(data.data(), reader->Frames());
    data.resize(static_cast<std::size_t>(got) * static_cast<std::size_t>(channels));
    return data;
}

RenderResult RenderFile(PluginInstance& plugin, const std::string& inputPath, const std::string& outputPath,
                        const RenderOptions& options)
{
    // Every check runs before Setup, so a rejected input, block size or output leaves the plug-in
    // untouched.
    const auto in = AudioReader::Open(inputPath);
    const int inRate = in->SampleRate();
    if (in->Channels() < 1 || in->Channels() > 2)
        throw HostError(inputPath + " has " + std::to_string(in->Channels()) +
                        " channels; only mono and stereo are supported");
    if (options.blockSize < 1 || options.blockSize > 65536)
        throw HostError("block size must be 1 to 65536");
    CheckOutputFormat(outputPath); // fail before any processing
    // Writing the output while the input is still being read would destroy it.
    if (SameFile(inputPath, outputPath))
        throw HostError("the output " + outputPath + " is the input file; choose another output name");
    // announced is the larger of the readable and the announced counts; checkLength throws unless
    // acceptTruncated is set, and otherwise cuts total to what is present. For example, a header
    // announcing 48000 frames over 30000 present gives total 30000 and acceptedAnnounced 48000.
    std::int64_t total = in->Frames();
    // A cut WAV reads as what is there; its header still tells.
    std::int64_t announced = std::max<std::int64_t>(total, in->AnnouncedFrames());
    std::int64_t acceptedAnnounced = 0;
    const auto checkLength = [&](std::int64_t present) {
        if (announced <= present)
            return;
        if (!options.acceptTruncated)
            throw HostError(TruncatedInputMessage(inputPath, announced, present, inRate) +
                            " (--accept-truncated renders what is there)");
        total = std::min(total, present);
        acceptedAnnounced = announced;
    };
    checkLength(total);

    const int channels = in->Channels();
    const auto block = static_cast<std::size_t>(options.blockSize);
    ProcessConfig config;
    config.sampleRate = inRate;
    config.maxBlock = options.blockSize;
    config.channels = channels;
    config.use64 = options.use64;
    config.processMode = vst3::kOffline;
    config.tempo = options.tempo;
    plugin.Setup(config);
    plugin.Activate();
    // beforeProcessing runs after Activate, so parameter or state changes it makes go to an active
    // plug-in before the first block.
    if (options.beforeProcessing)
        options.beforeProcessing(plugin);

    OutputFile outFile(outputPath);
    const auto out = AudioWriter::Create(outFile, channels, inRate);
    LoudnessMeter meter(channels, inRate);

    // All buffers are allocated once at the block size; the pointer arrays are what Process
    // receives, one pointer per channel.
    std::vector<double> interleaved(block * static_cast<std::size_t>(channels));
    std::vector<std::vector<double>> in64(static_cast<std::size_t>(channels), std::vector<double>(block)), out64 = in64;
    std::vector<std::vector<float>> in32(static_cast<std::size_t>(channels), std::vector<float>(block)), out32 = in32;
    std::vector<double*> in64p, out64p;
    std::vector<float*> in32p, out32p;
    for (int c = 0; c < channels; ++c) {
        in64p.push_back(in64[static_cast<std::size_t>(c)].data());
        out64p.push_back(out64[static_cast<std::size_t>(c)].data());
        in32p.push_back(in32[static_cast<std::size_t>(c)].data());
        out32p.push_back(out32[static_cast<std::size_t>(c)].data());
    }

    // toSkip stays at -1 until the first block has been processed and the latency has been read.
    std::int64_t read = 0, written = 0, toSkip = -1;
    RenderResult result;
    result.channels = channels;
    result.sampleRate = inRate;
    bool inputDone = false;
    while (written < total) {
        std::size_t frames = 0;
        if (!inputDone) {
            // A short read marks the end of the input. When fewer frames arrive than total,
            // announced is raised to at least total and the length is checked again. For example,
            // total 10000 with reading stopping at 9000 either throws or cuts total to 9000.
            frames = static_cast<std::size_t>(in->Read(interleaved.data(), static_cast<std::int64_t>(block)));
            read += static_cast<std::int64_t>(frames);
            if (frames < block) {
                inputDone = true;
                // A FLAC (or other) stream may end before the length its header gives.
                if (read < total) {
                    announced = std::max(announced, total);
                    checkLength(read);
                }
            }
        }
        // Past the input's end, zeros flush what the latency held back.
        const std::size_t n = inputDone && frames == 0 ? block : (frames == 0 ? 0 : frames);
        if (n == 0)
            break;
        // Frames past those read are filled with zeros, so a zero block after the input's end
        // feeds silence.
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) {
                const double v = i < frames
                                     ? interleaved[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)]
                                     : 0.0;
                in64[static_cast<std::size_t>(c)][i] = v;
                in32[static_cast<std::size_t>(c)][i] = static_cast<float>(v);
            }
        const vst3::tresult r = options.use64 ? plugin.Process(in64p.data(), out64p.data(), static_cast<int>(n))
                                              : plugin.Process(in32p.data(), out32p.data(), static_cast<int>(n));
        if (r != vst3::kResultOk)
            throw HostError(plugin.Class().name + ": process failed (result " + std::to_string(r) + ")");
        // Latency is read once, after the first block, and fixes how many output frames to drop.
        if (toSkip < 0) {
            result.latency = plugin.Latency();
            toSkip = options.compensateLatency ? result.latency : 0;
        }
        std::size_t first = 0;
        // With latency 700 and block 512, the first block drops all 512 frames (toSkip 188) and
        // the second drops 188 and keeps 324.
        if (toSkip > 0) {
            first = static_cast<std::size_t>(std::min<std::int64_t>(toSkip, static_cast<std::int64_t>(n)));
            toSkip -= static_cast<std::int64_t>(first);
        }
        // Capping keep at total - written stops the zero flush exactly at the input's length. For
        // example, with total 1000, latency 100 and block 512, the blocks keep 412, then 488, then
        // 100 frames.
        const std::size_t keep =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n - first), total - written));
        // The interleaved buffer is reused for output, since its input frames were already copied
        // into the per-channel buffers.
        for (std::size_t i = 0; i < keep; ++i)
            for (int c = 0; c < channels; ++c)
                interleaved[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                    options.use64 ? out64[static_cast<std::size_t>(c)][first + i]
                                  : out32[static_cast<std::size_t>(c)][first + i];
        if (keep > 0) {
            out->Write(interleaved.data(), static_cast<std::int64_t>(keep));
            meter.Add(interleaved.data(), static_cast<std::int64_t>(keep));
            written += static_cast<std::int64_t>(keep);
        }
        if (options.progress)
            options.progress(written, total);
        // Without compensation no zero blocks are needed, so the loop ends after the last input
        // block.
        if (inputDone && !options.compensateLatency)
            break;
    }
    // The plug-in is deactivated before the file is finished. Finish closes the writer so the
    // header is complete and only then commits the file.
    plugin.Deactivate();
    Finish(*out, outFile);
    result.frames = written;
    result.announcedFrames = acceptedAnnounced;
    result.loudness = meter.Result();
    return result;
}

// Synthesises a fixed stereo pattern. The RNG seed is constant, so the same arguments give the
// same samples on every run. The result is then scaled so its peak sits at -3 dBFS.
void GenerateDemo(const std::string& path, double seconds, int sampleRate)
{
    if (!(seconds > 0) || seconds > 3600 || sampleRate < 8000 || sampleRate > 768000)
        throw HostError("invalid demo length or sample rate");
    // The frame count is truncated, e.g. 8.0 s at 48000 Hz gives 384000 frames.
    const auto frames = static_cast<std::int64_t>(seconds * sampleRate);
    std::vector<double> data(static_cast<std::size_t>(frames) * 2);
    const double rate = sampleRate;
    const double beat = 0.5; // 120 BPM
    // i–VI–III–VII in A minor, one chord per bar.
    const double chords[4][3] = {
        {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63}, {261.63, 329.63, 392.0}, {196.0, 246.94, 293.66}};
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const double pi = 3.14159265358979323846;
    double bassPhase = 0;
    for (std::int64_t n = 0; n < frames; ++n) {
        const double t = n / rate;
        // With beats of 0.5 s a bar lasts 2 s, so bar cycles 0 to 3 through the chord table every
        // 8 s.
        const int bar = static_cast<int>(t / (4 * beat)) % 4;
        const double inBeat = std::fmod(t, beat);
        const double inBar = std::fmod(t, 4 * beat);
        double padL = 0, padR = 0;
        for (int k = 0; k < 3; ++k) {
            const double f = chords[bar][k];
            const double v =
                std::sin(2 * pi * f * t) + 0.3 * std::sin(2 * pi * 2 * f * t) + 0.15 * std::sin(2 * pi * 3 * f * t);
            padL += v * (k == 0 ? 0.6 : 0.4);
            padR += v * (k == 2 ? 0.6 : 0.4);
        }
        const double padEnv = 0.6 + 0.4 * std::exp(-3.0 * inBar);
        // The bass plays half the chord's first frequency, e.g. 220 Hz gives 110 Hz. Its phase is
        // accumulated so the wave stays continuous when the bar changes.
        bassPhase += 2 * pi * chords[bar][0] / 2 / rate;
        const double bass = std::tanh(2.0 * std::sin(bassPhase)) * (0.5 + 0.5 * std::exp(-4.0 * inBeat));
        // Each beat the kick's pitch falls from 170 Hz towards 50 Hz as inBeat grows.
        const double kickFreq = 50 + 120 * std::exp(-30 * inBeat);
        const double kick = std::sin(2 * pi * kickFreq * inBeat) * std::exp(-8 * inBeat);
        // The half-beat offset puts hats on the off-beats; the one-beat offset with a two-beat
        // period puts the snare on every second beat.
        const double hatT = std::fmod(t + beat / 2, beat);
        const double hat = noise(rng) * std::exp(-60 * hatT) * 0.3;
        const double snareT = std::fmod(t + beat, 2 * beat);
        const double snare = (noise(rng) * 0.6 + std::sin(2 * pi * 190 * snareT) * 0.4) * std::exp(-18 * snareT);
        // A quiet last second shows gain riding on the meters.
        const double fade = t > seconds - 1.0 ? 0.25 : 1.0;
        const double l = fade * (0.08 * padL * padEnv + 0.25 * bass + 0.45 * kick + 0.2 * snare + hat * 0.8);
        const double r = fade * (0.08 * padR * padEnv + 0.25 * bass + 0.45 * kick + 0.2 * snare + hat * 1.1);
        data[static_cast<std::size_t>(2 * n)] = l;
        data[static_cast<std::size_t>(2 * n + 1)] = r;
    }
    double peak = 0;
    for (double v : data)
        peak = std::max(peak, std::fabs(v));
    // The scale maps the largest absolute sample to 10^(-3/20) ≈ 0.708; all-zero data is left
    // unscaled.
    const double scale = peak > 0 ? std::pow(10.0, -3.0 / 20.0) / peak : 1.0;
    for (double& v : data)
        v *= scale;
    OutputFile file(path);
    const auto out = AudioWriter::Create(file, 2, sampleRate);
    out->Write(data.data(), frames);
    Finish(*out, file);
}

} // namespace tavrel::host
