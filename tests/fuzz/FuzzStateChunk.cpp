// The state chunk reader. Whatever a project holds:
// - the result is -1 or the position after the chunk its count announces;
// - what is then written reads back into a fresh instance with the same
//   values and writes the same bytes again;
// - the processing follows the parameters: a fresh instance that restored the
//   input sounds exactly like a fresh one given the same values through a
//   clean state. Constructing a plug-in is costly, so the round trip runs on
//   two instances kept for the run, and the sound is compared for one input
//   in sixteen (chosen by the input's bytes, so a reproducer repeats it).

#include "plugin/TavrelBorvikRv3.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using tavrel::framework::ByteChunk;
using tavrel::fuzz::Check;

namespace {

constexpr int kFrames = 256;

std::unique_ptr<TavrelBorvikRv3> Prepared()
{
    auto p = std::make_unique<TavrelBorvikRv3>(tavrel::framework::InstanceInfo{});
    p->OnParamReset(); // the host's initialisation pass
    p->SetSampleRate(48000.0);
    p->SetBlockSize(kFrames);
    p->SetInputChannelsConnected(2);
    p->ResetProcessing();
    return p;
}

// Two blocks of a loud two-tone signal; the output of both, channel after channel.
std::vector<double> Render(TavrelBorvikRv3& p)
{
    std::vector<double> left(kFrames), right(kFrames), out;
    double* channels[2] = {left.data(), right.data()};
    for (int block = 0; block < 2; ++block) {
        for (int i = 0; i < kFrames; ++i) {
            const double t = block * kFrames + i;
            left[static_cast<std::size_t>(i)] = 0.9 * std::sin(t * 0.061) + 0.4 * std::sin(t * 0.37);
            right[static_cast<std::size_t>(i)] = 0.8 * std::sin(t * 0.043);
        }
        p.ProcessBlock(channels, channels, kFrames);
        out.insert(out.end(), left.begin(), left.end());
        out.insert(out.end(), right.begin(), right.end());
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tavrel::fuzz::UsePrivateConfigHome();
    ByteChunk chunk;
    chunk.PutBytes(data, size);

    static auto restored = Prepared();
    static auto clean = Prepared();
    const int end = restored->ReadStateChunk(chunk, 0);
    std::int32_t count = 0;
    if (size >= 4)
        std::memcpy(&count, data, 4);
    Check(end == -1 || (size >= 4 && static_cast<std::int64_t>(end) == 4 + static_cast<std::int64_t>(count)),
          "the result is -1 or the position after the announced chunk");

    ByteChunk written;
    Check(restored->WriteStateChunk(written), "writing reports success");
    Check(clean->ReadStateChunk(written, 0) == static_cast<int>(written.Size()), "a written chunk reads whole");
    for (int i = 0; i < restored->NParams(); ++i) {
        const double a = restored->GetParam(i)->Value(), b = clean->GetParam(i)->Value();
        Check(std::memcmp(&a, &b, sizeof a) == 0, "a written state restores every value");
    }
    ByteChunk again;
    clean->WriteStateChunk(again);
    Check(again.Size() == written.Size() && std::memcmp(again.Data(), written.Data(), written.Size()) == 0,
          "a restored state writes the same bytes");

    unsigned hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    if (hash % 16 == 0) {
        auto fresh = Prepared();
        fresh->ReadStateChunk(chunk, 0);
        ByteChunk state;
        fresh->WriteStateChunk(state);
        auto reference = Prepared();
        reference->ReadStateChunk(state, 0);
        const auto a = Render(*fresh), b = Render(*reference);
        Check(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0, "the processing follows the parameters");
    }
    return 0;
}
