#pragma once

// A small LV2 host over lilv, enough to run a stereo effect plug-in for a
// benchmark: URID mapping, options with the block length, every control input
// at its default unless set by symbol, atom ports given empty sequences.

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavrel::bench {

class Lv2Plugin {
public:
    // Throws std::runtime_error when the plug-in is not installed or cannot be
    // instantiated. controls: (port symbol, value) pairs set before activation.
    Lv2Plugin(const std::string& uri, double sampleRate, int maxBlock,
              const std::vector<std::pair<std::string, float>>& controls);
    ~Lv2Plugin();
    Lv2Plugin(const Lv2Plugin&) = delete;
    Lv2Plugin& operator=(const Lv2Plugin&) = delete;

    // True when the plug-in's bundle is installed on this machine.
    static bool Installed(const std::string& uri);

    // Stereo in, stereo out, frames up to maxBlock. Allocates nothing.
    void Process(const float* const* in, float* const* out, int frames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tavrel::bench
