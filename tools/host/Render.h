#pragma once

// Rendering audio files through a plug-in instance, loudness of the result,
// and a generated demo signal.

#include "tools/host/PluginInstance.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavrel::host {

struct Loudness {
    double integratedLufs = 0; // -inf for silence
    double rangeLu = 0;
    double truePeakDb = 0; // dBTP, -inf for silence
};

struct RenderOptions {
    int blockSize = 512;
    bool use64 = false;
    bool compensateLatency = true; // drop the first latency frames, flush the same amount at the end
    double tempo = 120;
    // An input shorter than its header announces is an error unless accepted;
    // accepted, the frames that are there are rendered.
    bool acceptTruncated = false;
    // Called with frames done and total; the command line draws a bar.
    std::function<void(std::int64_t, std::int64_t)> progress;
    // Runs after setup and before the first block (parameters, state).
    std::function<void(PluginInstance&)> beforeProcessing;
};

struct RenderResult {
    std::int64_t frames = 0;
    int channels = 0;
    double sampleRate = 0;
    std::uint32_t latency = 0;
    Loudness loudness;
    // Set when an accepted truncated input announced more frames than it held.
    std::int64_t announcedFrames = 0;
};

// Throws HostError for unreadable or truncated input, an output that is the
// input, unsupported formats or a plug-in that refuses the setup. The output
// appears under its name only when the render succeeded.
RenderResult RenderFile(PluginInstance& plugin, const std::string& inputPath, const std::string& outputPath,
                        const RenderOptions& options);

// BS.1770 measurements of interleaved frames (libebur128).
Loudness MeasureLoudness(const double* interleaved, std::int64_t frames, int channels, double sampleRate);

// The message for an input that holds fewer frames than its header announces.
std::string TruncatedInputMessage(const std::string& path, std::int64_t announced, std::int64_t present,
                                  double sampleRate);

// A few seconds of a stereo test signal with chords, bass, drums and a quiet
// tail, peaking near -3 dBFS; written as 32-bit float WAV or 24-bit FLAC.
void GenerateDemo(const std::string& path, double seconds = 8.0, int sampleRate = 48000);

// Reads a whole file as interleaved doubles; throws HostError.
std::vector<double> ReadAudioFile(const std::string& path, int& channels, double& sampleRate);

} // namespace tavrel::host
