#include "platform/vst3/wrapper/Vst3StateStream.h"

#include <cstddef>

using tavrel::framework::ByteChunk;
using tavrel::framework::Host;
using tavrel::framework::PluginBase;

namespace tavrel::vst3 {

namespace {

constexpr int32 kReadStep = 128;
// The plug-in writes states of well under a kilobyte. A stream longer than
// this is refused at once (its chunk reaches beyond what was collected)
// instead of being collected and parsed for seconds, or taking all memory.
constexpr std::size_t kMaxStateBytes = 1u << 20;

} // namespace

tresult SaveComponentState(const PluginBase& plugin, IBStream* stream)
{
    if (stream == nullptr)
        return kInvalidArgument;
    ByteChunk chunk;
    if (!plugin.WriteStateChunk(chunk))
        return kResultFalse;
    // Failed writes go unnoticed, as the host's stream is its own business.
    stream->write(chunk.Data(), static_cast<int32>(chunk.Size()), nullptr);
    int32 bypass = plugin.GetBypassed() ? 1 : 0;
    stream->write(&bypass, sizeof bypass, nullptr);
    return kResultOk;
}

bool RestoreComponentState(PluginBase& plugin, IBStream* stream, Vst3ControllerParams& controller)
{
    if (stream == nullptr)
        return false;

    // The chunk is read from wherever the stream stands; remember where that
    // is, so the bypass word is looked for behind the chunk and not at an
    // offset counted from a beginning the chunk does not start at.
    int64 start = 0;
    if (stream->tell(&start) != kResultOk || start < 0)
        start = 0;

    // WaveLab reports failure on the last, short read while still delivering
    // its bytes; elsewhere a failed read ends the stream.
    const bool keepFailedReads = plugin.GetHost() == Host::WaveLab;
    ByteChunk chunk;
    std::uint8_t buffer[kReadStep];
    while (chunk.Size() < kMaxStateBytes) {
        int32 got = 0;
        const tresult result = stream->read(buffer, kReadStep, &got);
        if (got <= 0)
            break;
        if (result != kResultOk && !keepFailedReads)
            break;
        chunk.PutBytes(buffer, static_cast<std::size_t>(got < kReadStep ? got : kReadStep));
    }

    const int end = plugin.ReadStateChunk(chunk, 0);

    // A chunk whose count reaches beyond the bytes present (or no chunk at all)
    // leaves nothing to seek to: the bypass word would be read from outside
    // the state, so the restore fails here.
    if (end < 0 || static_cast<std::size_t>(end) > chunk.Size())
        return false;
    if (stream->seek(start + end, IBStream::kIBSeekSet, nullptr) != kResultOk)
        return false;

    int32 bypass = 0;
    if (stream->read(&bypass, sizeof bypass, nullptr) != kResultOk)
        return false;

    // The bypass word belongs to the processor as much as to the controller:
    // the next save writes the processor's, so a state saved bypassed must
    // come back bypassed.
    plugin.SetBypassed(bypass > 0);
    PushStateToController(plugin, bypass, controller);
    plugin.OnRestoreState();
    // A damaged chunk may have set some parameters: everything above keeps the
    // controller, the page and the processing in step with them, and the host
    // still learns that the state did not restore whole.
    return plugin.LastStateReadWhole();
}

void PushStateToController(const PluginBase& plugin, std::int32_t bypass, Vst3ControllerParams& controller)
{
    for (int i = 0; i < plugin.NParams(); ++i)
        controller.SetControllerNormalized(i, plugin.GetParam(i)->GetNormalized());
    if (controller.HasBypassParam())
        controller.SetControllerBypass(static_cast<double>(bypass));
}

} // namespace tavrel::vst3
