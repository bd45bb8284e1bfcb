/*
 * Implements the host objects a plug-in calls back into: the application that names the host and
 * makes messages and attribute lists, a growable in-memory byte stream, fixed-capacity
 * parameter-change queues, a component handler that only counts and records, and a typed key-value
 * attribute list. Null output pointers and negative sizes are refused with kInvalidArgument before
 * the object's state changes, and "not there" or "no room" answers use kResultFalse.
 * ParameterChanges hands out pointers into queues it built once, so Add and addParameterData never
 * allocate, while MemoryStream and AttributeList allocate as they grow.
 */
#include "tools/host/HostObjects.h"

#include <algorithm>
#include <limits>

namespace tavrel::host {

using namespace vst3;

tresult HostApplication::getName(String128 out)
{
    if (out == nullptr)
        return kInvalidArgument;
    CopyString16(out, 128, name);
    return kResultOk;
}

tresult HostApplication::createInstance(TUID cid, TUID iid, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;
    *obj = nullptr;
    // An object is made only when the class id and the interface id name the same interface,
    // IMessage or IAttributeList; any other pair leaves *obj null and answers kNoInterface.
    if (SameUid(cid, IMessage::iid) && SameUid(iid, IMessage::iid)) {
        *obj = static_cast<IMessage*>(new Message());
        return kResultOk;
    }
    if (SameUid(cid, IAttributeList::iid) && SameUid(iid, IAttributeList::iid)) {
        *obj = static_cast<IAttributeList*>(new AttributeList());
        return kResultOk;
    }
    return kNoInterface;
}

// MemoryStream ---------------------------------------------------------------

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    // Zeroed first so that a refused call still reports nothing read.
    if (numBytesRead)
        *numBytesRead = 0;
    if (numBytes < 0 || (buffer == nullptr && numBytes > 0))
        return kInvalidArgument;
    const int64 size = static_cast<int64>(data.size());
    // A position seeked past the end gives 0 available rather than a negative count.
    const int64 available = position < size ? size - position : 0;
    // Example: 10 bytes, position 8, 4 asked: n is 2 and the position becomes 10.
    const int32 n = static_cast<int32>(std::min<int64>(available, numBytes));
    if (n > 0) {
        std::memcpy(buffer, data.data() + position, static_cast<std::size_t>(n));
        position += n;
    }
    if (numBytesRead)
        *numBytesRead = n;
    // Continuing that example: FailWhenEmpty and AlwaysOk answer kResultOk, FailWhenShort
    // kResultFalse; a further 4-byte read delivers 0 and only AlwaysOk still answers kResultOk. A
    // zero-byte request succeeds in every mode.
    switch (shortRead) {
    case ShortRead::AlwaysOk: return kResultOk;
    case ShortRead::FailWhenShort: return n == numBytes ? kResultOk : kResultFalse;
    case ShortRead::FailWhenEmpty:
    default: return n > 0 || numBytes == 0 ? kResultOk : kResultFalse;
    }
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytesWritten)
        *numBytesWritten = 0;
    if (numBytes < 0 || (buffer == nullptr && numBytes > 0))
        return kInvalidArgument;
    // The position never exceeds int32 max (seek and this check keep it there) and numBytes is
    // non-negative, so the sum cannot overflow int64.
    const int64 end = position + numBytes;
    if (end > std::numeric_limits<int32>::max())
        return kOutOfMemory;
    // After a seek past the end the data grows to reach the write, and resize fills the gap
    // between the old end and the position with zero bytes.
    if (static_cast<std::size_t>(end) > data.size())
        data.resize(static_cast<std::size_t>(end));
    if (numBytes > 0)
        std::memcpy(data.data() + position, buffer, static_cast<std::size_t>(numBytes));
    position = end;
    if (numBytesWritten)
        *numBytesWritten = numBytes;
    return kResultOk;
}

// The mode picks the base the offset is added to; for example, with 10 bytes, seek(-3, kIBSeekEnd)
// lands at 7.
tresult MemoryStream::seek(int64 pos, int32 mode, int64* result)
{
    int64 base = 0;
    if (mode == kIBSeekCur)
        base = position;
    else if (mode == kIBSeekEnd)
        base = static_cast<int64>(data.size());
    else if (mode != kIBSeekSet)
        return kInvalidArgument;
    const int64 target = base + pos;
    // A target outside 0..int32 max leaves the position as it was and still reports it through
    // result.
    if (target < 0 || target > std::numeric_limits<int32>::max()) {
        if (result)
            *result = position;
        return kResultFalse;
    }
    position = target; // past the end is allowed; reads there deliver nothing
    if (result)
        *result = position;
    return kResultOk;
}

tresult MemoryStream::tell(int64* pos)
{
    if (pos == nullptr)
        return kInvalidArgument;
    *pos = position;
    return kResultOk;
}

tresult MemoryStream::getStreamSize(int64* size)
{
    if (size == nullptr)
        return kInvalidArgument;
    *size = static_cast<int64>(data.size());
    return kResultOk;
}

tresult MemoryStream::setStreamSize(int64 size)
{
    if (size < 0 || size > std::numeric_limits<int32>::max())
        return kInvalidArgument;
    // Only the size changes; the position stays, so after shrinking it may lie past the end, where
    // reads deliver nothing and writes grow the data again.
    data.resize(static_cast<std::size_t>(size));
    return kResultOk;
}

// Parameter changes -------------------------------------------------------------

ParamValueQueue::ParamValueQueue(int maxPoints) : points(static_cast<std::size_t>(std::max(maxPoints, 1))) {}

tresult ParamValueQueue::queryInterface(const TUID iid, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;
    if (SameUid(iid, FUnknown::iid) || SameUid(iid, IParamValueQueue::iid)) {
        *obj = static_cast<IParamValueQueue*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// Only the first count points are readable; slots beyond count may still hold points from before a
// Reset.
tresult ParamValueQueue::getPoint(int32 index, int32* sampleOffset, ParamValue* value)
{
    if (index < 0 || index >= count)
        return kInvalidArgument;
    if (sampleOffset)
        *sampleOffset = points[static_cast<std::size_t>(index)].offset;
    if (value)
        *value = points[static_cast<std::size_t>(index)].value;
    return kResultOk;
}

tresult ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32* index)
{
    // Points stay ordered by offset; a point at an existing offset replaces it.
    int32 at = count;
    // Walks back from the end over points with a later offset, so points added in increasing order
    // cost one comparison. Example: offsets 0, 32, 64 and a new 40 stop with at = 2.
    while (at > 0 && points[static_cast<std::size_t>(at - 1)].offset > sampleOffset)
        --at;
    // The equal-offset case is checked before the capacity test, so replacing a value works even
    // when the queue is full.
    if (at > 0 && points[static_cast<std::size_t>(at - 1)].offset == sampleOffset) {
        points[static_cast<std::size_t>(at - 1)].value = value;
        if (index)
            *index = at - 1;
        return kResultOk;
    }
    // When full nothing changes; the capacity is the constructor's maxPoints, at least 1.
    if (count >= static_cast<int32>(points.size()))
        return kResultFalse;
    // Shifts the later points up one slot to open index at.
    for (int32 i = count; i > at; --i)
        points[static_cast<std::size_t>(i)] = points[static_cast<std::size_t>(i - 1)];
    points[static_cast<std::size_t>(at)] = {sampleOffset, value};
    ++count;
    if (index)
        *index = at;
    return kResultOk;
}

ParameterChanges::ParameterChanges(int maxQueues, int maxPointsPerQueue)
{
    // At least one queue is made even for maxQueues of 0 or less. The vector is filled only here,
    // so the queue pointers handed out never move.
    queues.reserve(static_cast<std::size_t>(std::max(maxQueues, 1)));
    for (int i = 0; i < std::max(maxQueues, 1); ++i)
        queues.emplace_back(maxPointsPerQueue);
}

IParamValueQueue* ParameterChanges::getParameterData(int32 index)
{
    // Only the first used queues are visible; any other index gives null.
    return index >= 0 && index < used ? &queues[static_cast<std::size_t>(index)] : nullptr;
}

IParamValueQueue* ParameterChanges::addParameterData(const ParamID* id, int32* index)
{
    if (id == nullptr)
        return nullptr;
    // A linear search: an id already present gets its existing queue back, so each id has at most
    // one queue until Clear.
    for (int32 i = 0; i < used; ++i) {
        if (queues[static_cast<std::size_t>(i)].getParameterId() == *id) {
            if (index)
                *index = i;
            return &queues[static_cast<std::size_t>(i)];
        }
    }
    if (used >= static_cast<int32>(queues.size()))
        return nullptr;
    // Reset reuses a queue left over from before Clear, dropping its old points.
    queues[static_cast<std::size_t>(used)].Reset(*id);
    if (index)
        *index = used;
    return &queues[static_cast<std::size_t>(used++)];
}

// False when no queue is free or that queue's points are full; replacing a point at an offset
// already present still succeeds.
bool ParameterChanges::Add(ParamID id, int32 offset, ParamValue value)
{
    IParamValueQueue* q = addParameterData(&id, nullptr);
    return q != nullptr && q->addPoint(offset, value, nullptr) == kResultOk;
}

// Component handler ----------------------------------------------------------

tresult ComponentHandler::beginEdit(ParamID)
{
    // beginEdit raises and endEdit lowers the same counter, so OpenGestures reports begins not yet
    // matched by ends.
    ++openGestures;
    return kResultOk;
}

tresult ComponentHandler::performEdit(ParamID, ParamValue)
{
    ++edits;
    return kResultOk;
}

tresult ComponentHandler::endEdit(ParamID)
{
    --openGestures;
    return kResultOk;
}

tresult ComponentHandler::restartComponent(int32 flags)
{
    // Atomically ORs the flags into what TakeRestartFlags returns next, so requests from any
    // thread between two takes are merged.
    restartFlags.fetch_or(flags);
    return kResultOk;
}

tresult ComponentHandler::setDirty(TBool) { return kResultOk; }

// Attribute list and message -------------------------------------------------

namespace {
// Only a null key is refused.
bool ValidKey(IAttributeList::AttrID id) { return id != nullptr; }
} // namespace

tresult AttributeList::setInt(AttrID id, int64 value)
{
    if (!ValidKey(id))
        return kInvalidArgument;
    // The key is copied into the map as a std::string, so lookups match by content and the
    // caller's key need not outlive the call; setting a key again replaces its value whatever type
    // it held.
    values[id] = value;
    return kResultOk;
}

tresult AttributeList::getInt(AttrID id, int64* value)
{
    if (!ValidKey(id) || value == nullptr)
        return kInvalidArgument;
    auto it = values.find(id);
    // A key holding another type answers kResultFalse, as a missing key does; no conversion is
    // made.
    if (it == values.end() || !std::holds_alternative<int64>(it->second))
        return kResultFalse;
    *value = std::get<int64>(it->second);
    return kResultOk;
}

tresult AttributeList::setFloat(AttrID id, double value)
{
    if (!ValidKey(id))
        return kInvalidArgument;
    values[id] = value;
    return kResultOk;
}

tresult AttributeList::getFloat(AttrID id, double* value)
{
    if (!ValidKey(id) || value == nullptr)
        return kInvalidArgument;
    auto it = values.find(id);
    if (it == values.end() || !std::holds_alternative<double>(it->second))
        return kResultFalse;
    *value = std::get<double>(it->second);
    return kResultOk;
}

tresult AttributeList::setString(AttrID id, const char16* string)
{
    if (!ValidKey(id) || string == nullptr)
        return kInvalidArgument;
    values[id] = std::u16string(string);
    return kResultOk;
}

tresult AttributeList::getString(AttrID id, char16* string, uint32 sizeInBytes)
{
    if (!ValidKey(id) || string == nullptr)
        return kInvalidArgument;
    auto it = values.find(id);
    if (it == values.end() || !std::holds_alternative<std::u16string>(it->second))
        return kResultFalse;
    // The size counts bytes; the copy always ends with a terminator.
    const std::size_t units = sizeInBytes / sizeof(char16);
    // Fewer than 2 bytes leave no room even for the terminator.
    if (units == 0)
        return kInvalidArgument;
    const std::u16string& s = std::get<std::u16string>(it->second);
    // Example: sizeInBytes 10 gives 5 units, so "abcdef" comes back as "abcd" plus a terminator; a
    // longer string is cut, not refused.
    const std::size_t n = std::min(s.size(), units - 1);
    std::memcpy(string, s.data(), n * sizeof(char16));
    string[n] = 0;
    return kResultOk;
}

tresult AttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes)
{
    // A null pointer is accepted only with size 0, which stores an empty blob.
    if (!ValidKey(id) || (data == nullptr && sizeInBytes > 0))
        return kInvalidArgument;
    const auto* p = static_cast<const uint8*>(data);
    values[id] = std::vector<uint8>(p, p + sizeInBytes);
    return kResultOk;
}

tresult AttributeList::getBinary(AttrID id, const void** data, uint32* sizeInBytes)
{
    if (!ValidKey(id) || data == nullptr || sizeInBytes == nullptr)
        return kInvalidArgument;
    auto it = values.find(id);
    if (it == values.end() || !std::holds_alternative<std::vector<uint8>>(it->second))
        return kResultFalse;
    // The pointer refers to the list's own storage, so it is valid only until the key is set again
    // or the list goes away.
    const auto& v = std::get<std::vector<uint8>>(it->second);
    *data = v.data();
    *sizeInBytes = static_cast<uint32>(v.size());
    return kResultOk;
}

// Each message gets its own attribute list on construction, so getAttributes never returns null.
Message::Message() : attributes(Ref<AttributeList>::Adopt(new AttributeList())) {}

} // namespace tavrel::host
