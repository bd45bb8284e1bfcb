// Compares renders of the Windows module with the Linux module's renders of
// the same settings: the same length and channels, every sample within 1e-6.
// The two builds' C libraries differ in the last bits of tanh, erf, exp and
// friends, so the renders are close, not identical.
//
// usage: tavrel_windows_render_compare <linux-dir> <windows-dir> <name>...

#include "tools/host/HostError.h"
#include "tools/host/Render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    constexpr double kTolerance = 1e-6;
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <linux-dir> <windows-dir> <name>...\n", argv[0]);
        return 2;
    }
    int failures = 0;
    double worst = 0;
    for (int i = 3; i < argc; ++i) {
        const std::string name = argv[i];
        try {
            int linuxChannels = 0, windowsChannels = 0;
            double linuxRate = 0, windowsRate = 0;
            const auto a =
                tavrel::host::ReadAudioFile(std::string(argv[1]) + "/" + name + ".wav", linuxChannels, linuxRate);
            const auto b =
                tavrel::host::ReadAudioFile(std::string(argv[2]) + "/" + name + ".wav", windowsChannels, windowsRate);
            if (a.size() != b.size() || linuxChannels != windowsChannels || linuxRate != windowsRate || a.empty()) {
                std::printf("%-24s differs in length, channels or rate\n", name.c_str());
                ++failures;
                continue;
            }
            double largest = 0;
            for (std::size_t k = 0; k < a.size(); ++k)
                largest = std::max(largest, std::fabs(a[k] - b[k]));
            // NaN compares false above; a non-finite sample counts as a failure.
            const bool finite = std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v); });
            const bool ok = finite && largest <= kTolerance;
            worst = std::max(worst, largest);
            std::printf("%-24s largest difference %.3g%s\n", name.c_str(), largest, ok ? "" : "  FAILED");
            failures += ok ? 0 : 1;
        } catch (const tavrel::host::HostError& e) {
            std::printf("%-24s %s\n", name.c_str(), e.what());
            ++failures;
        }
    }
    std::printf("%d of %d renders within %g of the Linux module's (largest difference %.3g)\n", argc - 3 - failures,
                argc - 3, kTolerance, worst);
    return failures == 0 ? 0 : 1;
}
