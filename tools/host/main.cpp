// tavrel-host: renders an audio file through a VST3 plug-in.

#include "tools/host/HostError.h"
#include "tools/host/OutputFile.h"
#include "tools/host/PluginInstance.h"
#include "tools/host/Render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace tavrel::host;

namespace {

// Printed for --help and appended to the errors for an unknown option and for a wrong count of
// paths.
const char* kUsage =
    "usage: tavrel-host [options] <plugin.vst3|module.so> <input.wav|flac> <output.wav|flac> [\"Name=value\" ...]\n"
    "       tavrel-host --list-params <plugin.vst3|module.so>\n"
    "       tavrel-host --generate-demo <out.wav|flac> [--seconds S] [--rate R]\n"
    "options:\n"
    "  -p, --param \"Name=value\"  set a parameter by name: a plain value (\"Limiter ceiling=-1\")\n"
    "                            or a display text (\"Limiter Type=Analog\"); repeatable\n"
    "  --block N                 frames per process call (default 512)\n"
    "  --double                  process 64-bit samples (default 32-bit, like Linux hosts)\n"
    "  --tempo BPM               host tempo (default 120)\n"
    "  --load-state FILE         restore a state before the parameters are set\n"
    "  --save-state FILE         save the state after rendering\n"
    "  --no-latency-compensation keep the plug-in's delay in the output\n"
    "  --accept-truncated        render an input that is shorter than its header announces\n"
    "  --progress / --quiet      always / never draw the progress bar\n";

// The plug-in refuses a state longer than this; a larger file is refused
// here, after reading one byte more than the limit and no further.
constexpr std::size_t kMaxStateBytes = 1u << 20;

// A single fread asks for one byte more than the limit; getting that extra byte is how an
// oversized file is recognised without reading the rest.
std::vector<std::uint8_t> ReadStateFile(const std::string& path)
{
    // If stat fails, nothing is thrown here; fopen then reports the error.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw HostError("cannot read state file " + path + ": it is a folder");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        throw HostError("cannot read state file " + path + ": " + std::strerror(errno));
    // Unbuffered, so that no read asks for more than is still wanted (a pipe
    // or a FIFO works too).
    std::setvbuf(f, nullptr, _IONBF, 0);
    std::vector<std::uint8_t> bytes(kMaxStateBytes + 1);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    // errno is captured before fclose, which may overwrite it.
    const int readError = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (readError != 0)
        throw HostError("cannot read state file " + path + ": " + std::strerror(readError));
    // A file of exactly 1 MiB is accepted, and one byte more is refused.
    if (got == 0)
        throw HostError("state file " + path + " is empty");
    if (got > kMaxStateBytes)
        throw HostError("state file " + path + " is larger than 1 MiB, more than a state may hold");
    bytes.resize(got);
    return bytes;
}

std::string Db(double v, const char* unit)
{
    char buf[64];
    // Negative infinity, which stands for silence in the loudness figures, is printed as "-inf"
    // instead of the number.
    if (std::isinf(v) && v < 0)
        std::snprintf(buf, sizeof buf, "-inf %s", unit);
    else
        std::snprintf(buf, sizeof buf, "%.2f %s", v, unit);
    return buf;
}

double ParseDouble(const std::string& option, const std::string& text)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Refuses empty text, trailing characters such as "12x", and infinities or NaN. Leading
    // whitespace is accepted by strtod.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(v))
        throw HostError(option + " expects a number, not \"" + text + "\"");
    return v;
}

void ListParameters(PluginInstance& plugin)
{
    for (const ParameterEntry& p : plugin.Parameters()) {
        std::printf("%-24s id %-6u default %-12s", ("\"" + p.title + "\"").c_str(), p.id,
                    plugin.DisplayValue(p.id, p.defaultNormalized).c_str());
        // A step count from 1 to 64 lists each discrete value's display text at k / stepCount: a
        // step count of 2 shows the values at 0, 0.5 and 1. Other parameters show their plain
        // range.
        if (p.stepCount > 0 && p.stepCount <= 64) {
            std::printf(" values:");
            for (int k = 0; k <= p.stepCount; ++k)
                std::printf(" \"%s\"", plugin.DisplayValue(p.id, static_cast<double>(k) / p.stepCount).c_str());
        } else {
            std::printf(" range %g to %g %s", p.minPlain, p.maxPlain, p.units.c_str());
        }
        std::printf("%s\n", p.IsBypass() ? " (bypass)" : "");
    }
}

// Parses every argument first, then runs one mode: demo generation, parameter listing or
// rendering. Errors are thrown as HostError, and 0 is returned on success.
int Run(int argc, char** argv)
{
    std::vector<std::string> positional, assignments;
    RenderOptions options;
    std::string loadState, saveState, demoPath;
    bool listParams = false;
    int progressMode = 0; // 0 auto, 1 always, -1 never
    double demoSeconds = 8;
    double demoRate = 48000;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument as this option's value; a missing value throws, naming the
        // option.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                throw HostError(a + " needs a value");
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "-p" || a == "--param") {
            assignments.push_back(next());
        } else if (a == "--block") {
            const double v = ParseDouble(a, next());
            // The value is parsed as a double and then required to be whole: "512" passes, while
            // "512.5" and "0" are refused.
            if (v < 1 || v > 65536 || v != std::floor(v))
                throw HostError("--block must be a whole number from 1 to 65536");
            options.blockSize = static_cast<int>(v);
        } else if (a == "--double") {
            options.use64 = true;
        } else if (a == "--tempo") {
            options.tempo = ParseDouble(a, next());
            if (options.tempo <= 0 || options.tempo > 999)
                throw HostError("--tempo must be above 0 and at most 999");
        } else if (a == "--load-state") {
            loadState = next();
        } else if (a == "--save-state") {
            saveState = next();
        } else if (a == "--accept-truncated") {
            options.acceptTruncated = true;
        } else if (a == "--no-latency-compensation") {
            options.compensateLatency = false;
        } else if (a == "--progress") {
            progressMode = 1;
        } else if (a == "--quiet") {
            progressMode = -1;
        } else if (a == "--list-params") {
            listParams = true;
        } else if (a == "--generate-demo") {
            demoPath = next();
        } else if (a == "--seconds") {
            demoSeconds = ParseDouble(a, next());
        } else if (a == "--rate") {
            demoRate = ParseDouble(a, next());
        } else if (a.size() > 1 && a[0] == '-' && a.find('=') == std::string::npos) {
            throw HostError("unknown option " + a + "\n" + kUsage);
        } else if (positional.size() >= 3 || (listParams && positional.size() >= 1)) {
            assignments.push_back(a);
        } else {
            positional.push_back(a);
        }
    }

    // Demo generation wins over every other mode, and --seconds and --rate only matter here. The
    // rate is truncated to an int.
    if (!demoPath.empty()) {
        GenerateDemo(demoPath, demoSeconds, static_cast<int>(demoRate));
        std::printf("wrote %.1f s of demo signal to %s\n", demoSeconds, demoPath.c_str());
        return 0;
    }
    if (listParams) {
        if (positional.size() != 1)
            throw HostError(std::string("--list-params needs the plug-in path\n") + kUsage);
        auto plugin = PluginInstance::Create(Module::Load(positional[0]));
        ListParameters(*plugin);
        return 0;
    }
    if (positional.size() != 3)
        throw HostError(std::string("expected a plug-in, an input and an output file\n") + kUsage);

    const std::string& input = positional[1];
    // The input is checked before the plug-in module loads, so a missing input fails before any
    // plug-in code runs.
    if (::access(input.c_str(), R_OK) != 0)
        throw HostError("input file not found: " + input);
    std::vector<std::uint8_t> stateBytes;
    if (!loadState.empty())
        stateBytes = ReadStateFile(loadState);

    auto plugin = PluginInstance::Create(Module::Load(positional[0]));
    // Parameters are checked before any audio is touched.
    std::vector<std::pair<tavrel::vst3::ParamID, double>> values;
    // The state is restored before the assignments are resolved, and their values are applied
    // later in beforeProcessing, so a value given on the command line overrides the restored one.
    if (!loadState.empty())
        plugin->LoadState(std::move(stateBytes));
    for (const std::string& s : assignments) {
        // The last '=' splits the text: "A=B=3" gives the name "A=B" and the value "3", so a name
        // may contain '=' but a value may not.
        const auto eq = s.rfind('=');
        if (eq == std::string::npos)
            throw HostError("expected Name=value, got \"" + s + "\"");
        const ParameterEntry& p = plugin->FindParameter(s.substr(0, eq));
        values.emplace_back(p.id, plugin->ParseValue(p, s.substr(eq + 1)));
    }
    // Captures values by reference, which holds because RenderFile runs within this scope.
    options.beforeProcessing = [&](PluginInstance& instance) {
        for (const auto& [id, norm] : values)
            instance.SetParameter(id, norm);
    };

    const bool tty = ::isatty(STDERR_FILENO) != 0;
    int lastShown = -1;
    options.progress = [&](std::int64_t done, std::int64_t total) {
        if (progressMode < 0 || total <= 0)
            return;
        // Long files only: under ten seconds at 48 kHz the bar would just flicker.
        if (progressMode == 0 && (!tty || total < 480000))
            return;
        // For example, 240000 of 960000 frames gives 25 percent and 10 filled cells out of 40. The
        // bar is redrawn only when the percentage changes.
        const int percent = static_cast<int>(100 * done / total);
        if (percent == lastShown)
            return;
        lastShown = percent;
        const int filled = percent * 40 / 100;
        // A failed write (a closed pipe whose SIGPIPE is ignored, a full disk)
        // ends the render like any other error: no output, no temporary file.
        const bool failed = std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "========================================",
                                         40 - filled, "", percent) < 0 ||
                            (done >= total && std::fputc('\n', stderr) == EOF) || std::fflush(stderr) != 0;
        if (failed)
            throw HostError(std::string("cannot write the progress bar: ") + std::strerror(errno));
    };

    // The state is saved after rendering, so it reflects the plug-in as the render left it.
    const RenderResult r = RenderFile(*plugin, input, positional[2], options);
    if (!saveState.empty()) {
        const auto state = plugin->SaveState();
        WriteWholeFile(saveState, state.data(), state.size());
    }
    // A positive announcedFrames is reported only as a warning, after the output has been written.
    if (r.announcedFrames > 0)
        std::fprintf(stderr, "tavrel-host: warning: %s\n",
                     TruncatedInputMessage(input, r.announcedFrames, r.frames, r.sampleRate).c_str());

    // The report goes to stdout, while the warnings and the progress bar go to stderr.
    std::printf("plug-in: %s\n", plugin->Class().name.c_str());
    std::printf("rendered: %lld frames, %d channel(s), %g Hz, %s\n", static_cast<long long>(r.frames), r.channels,
                r.sampleRate, options.use64 ? "64-bit" : "32-bit");
    std::printf("latency: %u samples\n", r.latency);
    std::printf("integrated loudness: %s\n", Db(r.loudness.integratedLufs, "LUFS").c_str());
    std::printf("loudness range: %.2f LU\n", r.loudness.rangeLu);
    std::printf("true peak: %s\n", Db(r.loudness.truePeakDb, "dBTP").c_str());
    return 0;
}

#ifndef _WIN32
// Started with standard input, output or error closed, the host would hand
// that number to the next file it opens, its output among them, and the
// report or the progress bar would be written into the audio. Each closed one
// is opened on /dev/null; false when that fails.
bool OpenClosedStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        // A descriptor that is open, or whose check fails for a reason other than EBADF, is left
        // alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number, which is this one: those below are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // Any other number means the lowest free descriptor was not this one, so the descriptor is
        // closed and the function gives up.
        if (opened != fd) {
            if (opened >= 0)
                ::close(opened);
            return false;
        }
    }
    return true;
}
#endif

} // namespace

int main(int argc, char** argv)
{
#ifndef _WIN32
    // Before anything else opens a file. With no /dev/null there is no safe
    // place for the messages, and so no render.
    if (!OpenClosedStandardDescriptors())
        return 1;
#endif
    // Only HostError and std::exception are caught, and both end with exit status 1; anything else
    // escapes main.
    try {
        return Run(argc, argv);
    } catch (const HostError& e) {
        std::fprintf(stderr, "tavrel-host: error: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrel-host: unexpected error: %s\n", e.what());
    }
    return 1;
}
