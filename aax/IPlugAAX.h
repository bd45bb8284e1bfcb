#pragma once

// The AAX parameters object of one plug-in instance: it owns the plug-in,
// registers its parameters under the identifiers "1" to "15", passes host
// automation in and the plug-in's own changes out, and carries the state as
// the one chunk the host keeps.

#include "platform/aax/AaxEffectParameters.h"
#include "platform/framework/PluginBase.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel::aax {

class IPlugAAX final : public AAX_CEffectParameters, private framework::FormatHost {
public:
    // The effect-parameters creation callback: one plug-in object made by the
    // factory hook (under the process-wide creation lock), wrapped.
    static void* Create();

    explicit IPlugAAX(std::unique_ptr<framework::PluginBase> plugin);
    ~IPlugAAX() override;

    framework::PluginBase& Plugin() { return *plugin; }

    // The host's initialisation: every parameter through the plug-in's hook,
    // then the idle timer.
    AAX_Result Initialize(AAX_IAutomationDelegate* automation) override;
    // Host automation reaches the plug-in.
    AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double value) override;

    AAX_Result ReportChunkId(std::int32_t index, AAX_CTypeID* chunkId) override;
    AAX_Result ReportChunkSize(AAX_CTypeID chunkId, std::uint32_t* size) override;
    // Copies the state as it was at the last size report, exactly the bytes
    // the host sized the record for; without a report it refuses
    // (AAX_ERROR_INCORRECT_CHUNK_SIZE, record untouched).
    AAX_Result CopyStateToChunk(AAX_CTypeID chunkId, AAX_SPlugInChunk* record) override;
    // A record whose size field is negative or runs past recordBytes is read
    // as an empty state.
    AAX_Result RestoreStateFromChunk(AAX_CTypeID chunkId, const AAX_SPlugInChunk* record,
                                     std::size_t recordBytes) override;
    AAX_Result CompareStateChunk(const AAX_SPlugInChunk* record, std::size_t recordBytes,
                                 AAX_CBoolean* isEqual) override;

    // A track-name notification becomes the plug-in's track name, which the
    // page gets at its next load; a notification without a string is ignored.
    AAX_Result NotificationReceived(AAX_CTypeID type, const void* data, std::uint32_t size) override;

    // The identifier of parameter index i ("1" for index 0).
    static std::string ParamIdOf(int paramIdx) { return std::to_string(paramIdx + 1); }

private:
    // FormatHost: what the plug-in tells its host.
    void InformHostOfParamChange(int paramIdx, double normalizedValue) override;
    bool ResizeEditorWindow(int width, int height) override;

    AAX_CTypeID ChunkId() const { return static_cast<AAX_CTypeID>(plugin->GetConfig().uniqueId); }
    // The data bytes of a record, when its size field is within what the host holds.
    static bool ReadableData(const AAX_SPlugInChunk* record, std::size_t recordBytes, framework::ByteChunk& data);

    std::unique_ptr<framework::PluginBase> plugin;
    std::vector<std::string> paramIds;
    // The state taken at the last size report, copied by CopyStateToChunk.
    std::mutex snapshotLock;
    std::vector<unsigned char> snapshot;
    bool snapshotTaken = false;
    // The editor size the host's container was last asked for (main thread).
    int lastEditorWidth = 0;
    int lastEditorHeight = 0;
};

} // namespace tavrel::aax
