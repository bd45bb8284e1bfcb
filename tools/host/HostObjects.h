/*
 * Declares the objects the offline host hands a plug-in: an application identity that can create
 * messages, an in-memory stream whose end-of-data answer is selectable, per-block parameter-change
 * queues, a handler that records edits and restart requests, and messages with typed attribute
 * lists. Every class but ParamValueQueue is reference counted through RefCounted; the queues live
 * inside ParameterChanges and share its lifetime. ParameterChanges is sized once and reused
 * between blocks through Clear, and the handler's counters are atomics so a plug-in may call it
 * from any thread while the host reads them.
 */
#pragma once

// The host's side of the interface: application, stream, parameter changes,
// component handler, messages and attribute lists.

#include "platform/vst3/abi/Vst3.h"

#include <atomic>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace tavrel::host {

// Reports the name given at construction and creates Message and AttributeList objects on request.
class HostApplication final : public vst3::RefCounted<vst3::IHostApplication> {
public:
    explicit HostApplication(std::u16string name = u"Tavrel Offline Host") : name(std::move(name)) {}
    vst3::tresult TAVREL_VST3_CALL getName(vst3::String128 out) override;
    vst3::tresult TAVREL_VST3_CALL createInstance(vst3::TUID cid, vst3::TUID iid, void** obj) override;

private:
    std::u16string name;
};

// A memory-backed stream. How reads at or past the end report themselves
// differs between hosts; the mode lets tests play each of them.
class MemoryStream final : public vst3::RefCounted<vst3::IBStream, vst3::ISizeableStream> {
public:
    enum class ShortRead {
        FailWhenEmpty, // kResultOk if any byte was delivered, else kResultFalse
        AlwaysOk,      // kResultOk even with nothing delivered
        FailWhenShort, // kResultFalse whenever fewer bytes than asked were delivered (bytes still delivered)
    };

    MemoryStream() = default;
    // Starts at position 0 over the given bytes.
    explicit MemoryStream(std::vector<vst3::uint8> bytes, ShortRead mode = ShortRead::FailWhenEmpty)
        : data(std::move(bytes)),
          shortRead(mode)
    {
    }

    vst3::tresult TAVREL_VST3_CALL read(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesRead) override;
    vst3::tresult TAVREL_VST3_CALL write(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesWritten) override;
    vst3::tresult TAVREL_VST3_CALL seek(vst3::int64 pos, vst3::int32 mode, vst3::int64* result) override;
    vst3::tresult TAVREL_VST3_CALL tell(vst3::int64* pos) override;
    vst3::tresult TAVREL_VST3_CALL getStreamSize(vst3::int64* size) override;
    vst3::tresult TAVREL_VST3_CALL setStreamSize(vst3::int64 size) override;

    // The whole contents, whatever the current position.
    const std::vector<vst3::uint8>& Bytes() const { return data; }
    vst3::int64 Position() const { return position; }
    // Moves to the start without touching the data, so bytes just written can be read back.
    void Rewind() { position = 0; }

private:
    std::vector<vst3::uint8> data;
    // May exceed data.size() after a seek, but never int32 max.
    vst3::int64 position = 0;
    ShortRead shortRead = ShortRead::FailWhenEmpty;
};

// Fixed-capacity queue, owned by ParameterChanges; nothing allocates once
// constructed, so it may be filled and read around the audio thread.
class ParamValueQueue final : public vst3::IParamValueQueue {
public:
    // Holds at most maxPoints points, at least 1, all allocated here.
    explicit ParamValueQueue(int maxPoints);
    vst3::tresult TAVREL_VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override;
    // Reference counting does nothing: the queue is destroyed with its ParameterChanges, never by
    // release.
    vst3::uint32 TAVREL_VST3_CALL addRef() override { return 1; }
    vst3::uint32 TAVREL_VST3_CALL release() override { return 1; }
    vst3::ParamID TAVREL_VST3_CALL getParameterId() override { return id; }
    vst3::int32 TAVREL_VST3_CALL getPointCount() override { return count; }
    vst3::tresult TAVREL_VST3_CALL getPoint(vst3::int32 index, vst3::int32* sampleOffset,
                                            vst3::ParamValue* value) override;
    vst3::tresult TAVREL_VST3_CALL addPoint(vst3::int32 sampleOffset, vst3::ParamValue value,
                                            vst3::int32* index) override;

    // Reassigns the queue to another parameter and empties it while keeping the point storage.
    void Reset(vst3::ParamID newId)
    {
        id = newId;
        count = 0;
    }

private:
    struct Point {
        vst3::int32 offset;
        vst3::ParamValue value;
    };
    // kNoParamId until the first Reset.
    vst3::ParamID id = vst3::kNoParamId;
    // Points in use, held in points[0..count) ordered by offset.
    vst3::int32 count = 0;
    // Its size, fixed at construction, is the capacity.
    std::vector<Point> points;
};

// Up to maxQueues parameters per block, one queue each; addParameterData returns the existing
// queue for an id already added.
class ParameterChanges final : public vst3::RefCounted<vst3::IParameterChanges> {
public:
    ParameterChanges(int maxQueues, int maxPointsPerQueue);
    vst3::int32 TAVREL_VST3_CALL getParameterCount() override { return used; }
    vst3::IParamValueQueue* TAVREL_VST3_CALL getParameterData(vst3::int32 index) override;
    vst3::IParamValueQueue* TAVREL_VST3_CALL addParameterData(const vst3::ParamID* id, vst3::int32* index) override;

    // Adds a point for id, creating its queue; false when full.
    bool Add(vst3::ParamID id, vst3::int32 offset, vst3::ParamValue value);
    // Empties the block for reuse; each queue is reset only when it is next handed out.
    void Clear() { used = 0; }

private:
    // Built once in the constructor and never resized, so pointers to its queues stay valid.
    std::vector<ParamValueQueue> queues;
    // Queues in use, queues[0..used).
    vst3::int32 used = 0;
};

// Accepts edits and restart requests without acting on them, keeping counts the host can read.
class ComponentHandler final : public vst3::RefCounted<vst3::IComponentHandler, vst3::IComponentHandler2> {
public:
    vst3::tresult TAVREL_VST3_CALL beginEdit(vst3::ParamID) override;
    vst3::tresult TAVREL_VST3_CALL performEdit(vst3::ParamID id, vst3::ParamValue value) override;
    vst3::tresult TAVREL_VST3_CALL endEdit(vst3::ParamID) override;
    vst3::tresult TAVREL_VST3_CALL restartComponent(vst3::int32 flags) override;
    vst3::tresult TAVREL_VST3_CALL setDirty(vst3::TBool) override;
    vst3::tresult TAVREL_VST3_CALL requestOpenEditor(vst3::FIDString) override { return vst3::kNotImplemented; }
    vst3::tresult TAVREL_VST3_CALL startGroupEdit() override { return vst3::kResultOk; }
    vst3::tresult TAVREL_VST3_CALL finishGroupEdit() override { return vst3::kResultOk; }

    // Restart flags since the last call.
    vst3::int32 TakeRestartFlags() { return restartFlags.exchange(0); }
    // Number of performEdit calls so far.
    int EditCount() const { return edits.load(); }
    int OpenGestures() const { return openGestures.load(); }

private:
    // Read and cleared in one step by TakeRestartFlags.
    std::atomic<vst3::int32> restartFlags{0};
    std::atomic<int> edits{0};
    std::atomic<int> openGestures{0};
};

// Keeps one value per key, an int, float, string or binary; each getter answers only for the type
// the key was last set with.
class AttributeList final : public vst3::RefCounted<vst3::IAttributeList> {
public:
    vst3::tresult TAVREL_VST3_CALL setInt(AttrID id, vst3::int64 value) override;
    vst3::tresult TAVREL_VST3_CALL getInt(AttrID id, vst3::int64* value) override;
    vst3::tresult TAVREL_VST3_CALL setFloat(AttrID id, double value) override;
    vst3::tresult TAVREL_VST3_CALL getFloat(AttrID id, double* value) override;
    vst3::tresult TAVREL_VST3_CALL setString(AttrID id, const vst3::char16* string) override;
    vst3::tresult TAVREL_VST3_CALL getString(AttrID id, vst3::char16* string, vst3::uint32 sizeInBytes) override;
    vst3::tresult TAVREL_VST3_CALL setBinary(AttrID id, const void* data, vst3::uint32 sizeInBytes) override;
    vst3::tresult TAVREL_VST3_CALL getBinary(AttrID id, const void** data, vst3::uint32* sizeInBytes) override;

    // Stores a string as it stands, also one that is not valid UTF-16.
    void SetRawString(const std::string& key, std::u16string value) { values[key] = std::move(value); }

private:
    using Value = std::variant<vst3::int64, double, std::u16string, std::vector<vst3::uint8>>;
    // Keyed by string content, not by the pointer the caller passed.
    std::map<std::string, Value> values;
};

class Message final : public vst3::RefCounted<vst3::IMessage> {
public:
    Message();
    vst3::FIDString TAVREL_VST3_CALL getMessageID() override { return id.c_str(); }
    // A null id is stored as an empty one; the text is copied, so the caller's buffer may go away.
    void TAVREL_VST3_CALL setMessageID(vst3::FIDString newId) override { id = newId ? newId : ""; }
    vst3::IAttributeList* TAVREL_VST3_CALL getAttributes() override { return attributes.get(); }

private:
    std::string id;
    vst3::Ref<AttributeList> attributes;
};

} // namespace tavrel::host
