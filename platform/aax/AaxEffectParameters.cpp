/*
 * Holds each parameter as a text identifier with an atomic normalised value, and answers the
 * host's parameter and change-count queries from them. Subclasses register parameters with
 * AddParameter before Initialize stores the automation delegate, and every lookup goes through
 * FindParameter's linear search. SetParameterNormalizedValue stores a value and forwards it to the
 * delegate, while UpdateParameterNormalizedValue only stores it.
 */
#include "platform/aax/AaxEffectParameters.h"

#include <cstring>

namespace tavrel::aax {

AAX_Result AAX_CEffectParameters::Initialize(AAX_IAutomationDelegate* delegate)
{
    automation = delegate;
    return AAX_SUCCESS;
}

void AAX_CEffectParameters::AddParameter(const std::string& id, double normalizedDefault)
{
    // A deque, unlike a vector, never moves its existing elements when one is appended, which the
    // non-movable std::atomic member needs. Identifiers are not checked for duplicates, and
    // FindParameter then finds only the first.
    parameters.emplace_back(id, normalizedDefault);
}

int AAX_CEffectParameters::FindParameter(AAX_CParamID id) const
{
    // A null identifier matches nothing, so every caller answers it with
    // AAX_ERROR_INVALID_PARAMETER_ID.
    if (id == nullptr)
        return -1;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (parameters[i].id == id)
            return static_cast<int>(i);
    }
    return -1;
}

AAX_Result AAX_CEffectParameters::GetNumberOfParameters(std::int32_t* count) const
{
    if (count == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    *count = static_cast<std::int32_t>(parameters.size());
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterNormalizedValue(AAX_CParamID id, double* value) const
{
    // The identifier is checked before the output pointer, so an unknown identifier with a null
    // value still reports AAX_ERROR_INVALID_PARAMETER_ID.
    const int index = FindParameter(id);
    if (index < 0)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    if (value == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    *value = parameters[static_cast<std::size_t>(index)].value.load(std::memory_order_relaxed);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::SetParameterNormalizedValue(AAX_CParamID id, double value)
{
    const int index = FindParameter(id);
    if (index < 0)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    parameters[static_cast<std::size_t>(index)].value.store(value, std::memory_order_relaxed);
    // The value is stored before the host hears of it, so a read right after this call already
    // sees it. When a delegate exists, the host's result is returned in place of success.
    return automation ? automation->PostSetValueRequest(id, value) : AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::UpdateParameterNormalizedValue(AAX_CParamID id, double value)
{
    const int index = FindParameter(id);
    if (index < 0)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    // No request is posted here, so the host's answer to a request does not start another one.
    parameters[static_cast<std::size_t>(index)].value.store(value, std::memory_order_relaxed);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetNumberOfChanges(std::int32_t* changes) const
{
    if (changes == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    *changes = numPlugInChanges.load(std::memory_order_relaxed);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetNumberOfChunks(std::int32_t* count) const
{
    if (count == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    *count = 1;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::ReportChunkId(std::int32_t, AAX_CTypeID* chunkId)
{
    if (chunkId)
        *chunkId = 0;
    return AAX_ERROR_INVALID_CHUNK_INDEX;
}

AAX_Result AAX_CEffectParameters::ReportChunkSize(AAX_CTypeID, std::uint32_t* size)
{
    if (size)
        *size = 0;
    return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CEffectParameters::CopyStateToChunk(AAX_CTypeID, AAX_SPlugInChunk*)
{
    return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CEffectParameters::RestoreStateFromChunk(AAX_CTypeID, const AAX_SPlugInChunk*, std::size_t)
{
    return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CEffectParameters::CompareStateChunk(const AAX_SPlugInChunk*, std::size_t, AAX_CBoolean* isEqual)
{
    if (isEqual)
        *isEqual = 0;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::NotificationReceived(AAX_CTypeID, const void*, std::uint32_t) { return AAX_SUCCESS; }

} // namespace tavrel::aax
