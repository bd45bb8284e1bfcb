#pragma once

// The effect's parameters object as the host sees it, and the SDK's base
// implementation of it: parameters by identifier, the change counter the host
// polls, the set-normalised-value request and the chunk requests.

#include "platform/aax/AaxChunk.h"
#include "platform/aax/AaxTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace tavrel::aax {

// The host's side of parameter automation: a set-value request goes to the
// host, which then sets the value through UpdateParameterNormalizedValue.
class AAX_IAutomationDelegate {
public:
    virtual AAX_Result PostSetValueRequest(AAX_CParamID id, double normalizedValue) = 0;

protected:
    ~AAX_IAutomationDelegate() = default;
};

// What the host calls on the object the effect-parameters callback made. The
// host owns the object and destroys it through this interface.
//
// The two chunk calls that read a record also take the number of bytes the
// host holds for the whole record (header included): the record's own size
// field comes from a project file and cannot be trusted on its own.
class AAX_IEffectParameters {
public:
    virtual ~AAX_IEffectParameters() = default;

    virtual AAX_Result Initialize(AAX_IAutomationDelegate* automation) = 0;

    virtual AAX_Result GetNumberOfParameters(std::int32_t* count) const = 0;
    virtual AAX_Result GetParameterNormalizedValue(AAX_CParamID id, double* value) const = 0;
    // The plug-in asks for a new value (the set-normalised-value request).
    virtual AAX_Result SetParameterNormalizedValue(AAX_CParamID id, double value) = 0;
    // The host sets a value (automation, or the answer to a request).
    virtual AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double value) = 0;
    // How many times the plug-in changed its state on its own.
    virtual AAX_Result GetNumberOfChanges(std::int32_t* changes) const = 0;

    virtual AAX_Result GetNumberOfChunks(std::int32_t* count) const = 0;
    virtual AAX_Result ReportChunkId(std::int32_t index, AAX_CTypeID* chunkId) = 0;
    virtual AAX_Result ReportChunkSize(AAX_CTypeID chunkId, std::uint32_t* size) = 0;
    // record holds as many data bytes as the last ReportChunkSize gave.
    virtual AAX_Result CopyStateToChunk(AAX_CTypeID chunkId, AAX_SPlugInChunk* record) = 0;
    virtual AAX_Result RestoreStateFromChunk(AAX_CTypeID chunkId, const AAX_SPlugInChunk* record,
                                             std::size_t recordBytes) = 0;
    virtual AAX_Result CompareStateChunk(const AAX_SPlugInChunk* record, std::size_t recordBytes,
                                         AAX_CBoolean* isEqual) = 0;

    // A notification from the host, on any thread: its type (an
    // AAX_ENotificationEvent) and `size` bytes of data whose meaning the type
    // gives. Types the object does not know are answered with success.
    virtual AAX_Result NotificationReceived(AAX_CTypeID type, const void* data, std::uint32_t size) = 0;
};

class AAX_CEffectParameters : public AAX_IEffectParameters {
public:
    AAX_Result Initialize(AAX_IAutomationDelegate* automation) override;

    AAX_Result GetNumberOfParameters(std::int32_t* count) const override;
    AAX_Result GetParameterNormalizedValue(AAX_CParamID id, double* value) const override;
    AAX_Result SetParameterNormalizedValue(AAX_CParamID id, double value) override;
    AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double value) override;
    AAX_Result GetNumberOfChanges(std::int32_t* changes) const override;

    // One chunk, none described: a subclass that keeps state overrides these.
    AAX_Result GetNumberOfChunks(std::int32_t* count) const override;
    AAX_Result ReportChunkId(std::int32_t index, AAX_CTypeID* chunkId) override;
    AAX_Result ReportChunkSize(AAX_CTypeID chunkId, std::uint32_t* size) override;
    AAX_Result CopyStateToChunk(AAX_CTypeID chunkId, AAX_SPlugInChunk* record) override;
    AAX_Result RestoreStateFromChunk(AAX_CTypeID chunkId, const AAX_SPlugInChunk* record,
                                     std::size_t recordBytes) override;
    AAX_Result CompareStateChunk(const AAX_SPlugInChunk* record, std::size_t recordBytes,
                                 AAX_CBoolean* isEqual) override;
    // Takes note of nothing.
    AAX_Result NotificationReceived(AAX_CTypeID type, const void* data, std::uint32_t size) override;

protected:
    // Registers a parameter; only before the host's Initialize.
    void AddParameter(const std::string& id, double normalizedDefault);
    // Index of the parameter with this identifier, -1 when none has it.
    int FindParameter(AAX_CParamID id) const;
    void RaiseChangeCount() { numPlugInChanges.fetch_add(1, std::memory_order_relaxed); }
    AAX_IAutomationDelegate* Automation() const { return automation; }

private:
    struct Parameter {
        Parameter(std::string i, double v) : id(std::move(i)), value(v) {}
        std::string id;
        std::atomic<double> value;
    };
    std::deque<Parameter> parameters;
    AAX_IAutomationDelegate* automation = nullptr;
    std::atomic<std::int32_t> numPlugInChanges{0};
};

} // namespace tavrel::aax
