#include "aax/IPlugAAX.h"

#include "platform/aax/AaxInterfaces.h"
#include "platform/framework/PluginFactoryHook.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace tavrel::aax {

using framework::ByteChunk;

namespace {

// The host allocates a record as its header plus the data, which may be less
// than sizeof(AAX_SPlugInChunk): header fields go through byte copies, never
// through a member access that would claim the whole struct.
AAX_SPlugInChunk HeaderOf(const AAX_SPlugInChunk* record)
{
    AAX_SPlugInChunk header{};
    std::memcpy(&header, record, kAAX_ChunkHeaderSize);
    return header;
}

unsigned char* DataOf(AAX_SPlugInChunk* record)
{
    return reinterpret_cast<unsigned char*>(record) + kAAX_ChunkHeaderSize;
}

const unsigned char* DataOf(const AAX_SPlugInChunk* record)
{
    return reinterpret_cast<const unsigned char*>(record) + kAAX_ChunkHeaderSize;
}

} // namespace

void* IPlugAAX::Create()
{
    return static_cast<AAX_IEffectParameters*>(new IPlugAAX(framework::CreatePlugin(framework::InstanceInfo{})));
}

IPlugAAX::IPlugAAX(std::unique_ptr<framework::PluginBase> p) : plugin(std::move(p))
{
    plugin->SetFormatHost(this);
    for (int i = 0; i < plugin->NParams(); ++i) {
        paramIds.push_back(ParamIdOf(i));
        AddParameter(paramIds.back(), plugin->GetParam(i)->GetNormalized());
    }
}

IPlugAAX::~IPlugAAX()
{
    plugin->StopIdleTimer();
    plugin->SetFormatHost(nullptr);
}

AAX_Result IPlugAAX::Initialize(AAX_IAutomationDelegate* automation)
{
    AAX_CEffectParameters::Initialize(automation);
    plugin->OnParamReset();
    plugin->StartIdleTimer();
    return AAX_SUCCESS;
}

AAX_Result IPlugAAX::UpdateParameterNormalizedValue(AAX_CParamID id, double value)
{
    const int paramIdx = FindParameter(id);
    if (paramIdx < 0)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    plugin->SetParameterFromHost(paramIdx, value);
    // The host reads back what the parameter took, not a value it refused
    // (out of range, or not a number).
    return AAX_CEffectParameters::UpdateParameterNormalizedValue(id, plugin->GetParam(paramIdx)->GetNormalized());
}

void IPlugAAX::InformHostOfParamChange(int paramIdx, double normalizedValue)
{
    if (paramIdx >= 0 && paramIdx < static_cast<int>(paramIds.size()))
        SetParameterNormalizedValue(paramIds[static_cast<std::size_t>(paramIdx)].c_str(), normalizedValue);
}

AAX_Result IPlugAAX::NotificationReceived(AAX_CTypeID type, const void* data, std::uint32_t size)
{
    if (type == AAX_eNotificationEvent_TrackNameChanged && data != nullptr) {
        // Up to the NUL or Length() bytes, whichever comes first: the two
        // come from the host and need not agree.
        const auto& name = *static_cast<const AAX_IString*>(data);
        const char* text = name.Get();
        plugin->SetTrackName(text ? std::string(text, strnlen(text, name.Length())) : std::string());
    }
    return AAX_CEffectParameters::NotificationReceived(type, data, size);
}

bool IPlugAAX::ResizeEditorWindow(int width, int height)
{
    framework::IPlugAAXView_Interface* view = plugin->ProvideAaxView();
    AAX_IViewContainer* container = view ? view->GetViewContainer() : nullptr;
    if (container == nullptr)
        return false;
    if (width != lastEditorWidth || height != lastEditorHeight) {
        lastEditorWidth = width;
        lastEditorHeight = height;
        container->SetViewSize(AAX_Point{static_cast<float>(height), static_cast<float>(width)});
    }
    return true;
}

// ---- Chunks ---------------------------------------------------------------------

AAX_Result IPlugAAX::ReportChunkId(std::int32_t index, AAX_CTypeID* chunkId)
{
    if (chunkId == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    if (index != 0) {
        *chunkId = 0;
        return AAX_ERROR_INVALID_CHUNK_INDEX;
    }
    *chunkId = ChunkId();
    return AAX_SUCCESS;
}

AAX_Result IPlugAAX::ReportChunkSize(AAX_CTypeID chunkId, std::uint32_t* size)
{
    if (size == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    if (chunkId != ChunkId()) {
        *size = 0;
        return AAX_ERROR_INVALID_CHUNK_ID;
    }
    ByteChunk chunk;
    const bool written = plugin->WriteStateChunk(chunk);
    std::lock_guard lock(snapshotLock);
    snapshotTaken = written;
    if (written) {
        *size = static_cast<std::uint32_t>(chunk.Size());
        snapshot.assign(chunk.Data(), chunk.Data() + chunk.Size());
    }
    return AAX_SUCCESS;
}

AAX_Result IPlugAAX::CopyStateToChunk(AAX_CTypeID chunkId, AAX_SPlugInChunk* record)
{
    if (chunkId != ChunkId())
        return AAX_ERROR_INVALID_CHUNK_ID;
    if (record == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    // The host allocated the record from the last size report: the state as
    // it was then is copied, so a value that moved since (needing more digits
    // or fewer) can neither fail the save nor overrun the record.
    std::lock_guard lock(snapshotLock);
    if (!snapshotTaken)
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    const auto size = static_cast<std::int32_t>(snapshot.size());
    std::memcpy(reinterpret_cast<unsigned char*>(record) + offsetof(AAX_SPlugInChunk, fSize), &size, sizeof size);
    std::memcpy(DataOf(record), snapshot.data(), snapshot.size());
    return AAX_SUCCESS;
}

bool IPlugAAX::ReadableData(const AAX_SPlugInChunk* record, std::size_t recordBytes, ByteChunk& data)
{
    if (recordBytes < kAAX_ChunkHeaderSize)
        return false;
    const std::int32_t size = HeaderOf(record).fSize;
    if (size < 0 || static_cast<std::size_t>(size) > recordBytes - kAAX_ChunkHeaderSize)
        return false;
    data.PutBytes(DataOf(record), static_cast<std::size_t>(size));
    return true;
}

AAX_Result IPlugAAX::RestoreStateFromChunk(AAX_CTypeID chunkId, const AAX_SPlugInChunk* record, std::size_t recordBytes)
{
    if (chunkId != ChunkId())
        return AAX_ERROR_INVALID_CHUNK_ID;
    if (record == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    // An unreadable record restores as an empty state: the plug-in's reader
    // then changes no parameter.
    ByteChunk chunk;
    ReadableData(record, recordBytes, chunk);
    plugin->ReadStateChunk(chunk, 0);

    for (int i = 0; i < plugin->NParams(); ++i) {
        const framework::IParam* param = plugin->GetParam(i);
        SetParameterNormalizedValue(paramIds[static_cast<std::size_t>(i)].c_str(), param->GetNormalized());
    }
    plugin->OnRestoreState();
    RaiseChangeCount();
    return AAX_SUCCESS;
}

AAX_Result IPlugAAX::CompareStateChunk(const AAX_SPlugInChunk* record, std::size_t recordBytes, AAX_CBoolean* isEqual)
{
    if (isEqual == nullptr || record == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    // A record too short for its header cannot be ours, nor hold the state.
    if (recordBytes < kAAX_ChunkHeaderSize) {
        *isEqual = 0;
        return AAX_SUCCESS;
    }
    if (HeaderOf(record).fChunkID != ChunkId()) {
        *isEqual = 1;
        return AAX_SUCCESS;
    }
    ByteChunk chunk;
    ReadableData(record, recordBytes, chunk);
    *isEqual = plugin->CompareParamValues(chunk, 0) ? 1 : 0;
    return AAX_SUCCESS;
}

} // namespace tavrel::aax
