#pragma once

// Small host-side objects for driving the wrapper directly: a memory stream
// whose end-of-stream behaviour is chosen per test, parameter changes, an
// attribute list, a component handler that records what it is told, and an
// editor view's frame with or without the Linux run loop.

#include "platform/vst3/abi/Vst3.h"

#if !defined(_WIN32)
#include <poll.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavrel::vst3::test {

class MemoryStream final : public RefCounted<IBStream> {
public:
    enum class End {
        FailAtEnd,      // a read with nothing left reports failure; a short one succeeds
        OkAtEnd,        // every read reports success, even of 0 bytes
        DeliverAndFail, // WaveLab: a short read delivers its bytes and reports failure
    };

    explicit MemoryStream(std::vector<uint8> data = {}, End end = End::FailAtEnd) : bytes(std::move(data)), endMode(end)
    {
    }

    tresult TAVREL_VST3_CALL read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        if (numBytesRead)
            *numBytesRead = 0;
        if (buffer == nullptr || numBytes < 0)
            return kInvalidArgument;
        const std::size_t left = pos < bytes.size() ? bytes.size() - pos : 0;
        const std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(numBytes));
        const bool shortRead = n < static_cast<std::size_t>(numBytes);
        if (n == 0 && numBytes > 0 && endMode == End::FailAtEnd)
            return kResultFalse;
        if (n > 0)
            std::memcpy(buffer, bytes.data() + pos, n);
        pos += n;
        if (numBytesRead)
            *numBytesRead = static_cast<int32>(n);
        return shortRead && endMode == End::DeliverAndFail ? kResultFalse : kResultOk;
    }

    tresult TAVREL_VST3_CALL write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (buffer == nullptr || numBytes < 0)
            return kInvalidArgument;
        if (pos + static_cast<std::size_t>(numBytes) > bytes.size())
            bytes.resize(pos + static_cast<std::size_t>(numBytes));
        if (numBytes > 0)
            std::memcpy(bytes.data() + pos, buffer, static_cast<std::size_t>(numBytes));
        pos += static_cast<std::size_t>(numBytes);
        if (numBytesWritten)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    // Every seek target is recorded; those outside the stream are refused.
    tresult TAVREL_VST3_CALL seek(int64 offset, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet   ? 0
                           : mode == kIBSeekCur ? static_cast<int64>(pos)
                                                : static_cast<int64>(bytes.size());
        const int64 target = base + offset;
        seeks.push_back(target);
        if (target < 0 || target > static_cast<int64>(bytes.size()))
            return kInvalidArgument;
        pos = static_cast<std::size_t>(target);
        if (result)
            *result = target;
        return kResultOk;
    }

    tresult TAVREL_VST3_CALL tell(int64* result) override
    {
        if (result == nullptr)
            return kInvalidArgument;
        *result = static_cast<int64>(pos);
        return kResultOk;
    }

    std::vector<uint8> bytes;
    std::size_t pos = 0;
    End endMode;
    std::vector<int64> seeks;
};

class ValueQueue final : public RefCounted<IParamValueQueue> {
public:
    explicit ValueQueue(ParamID p) : id(p) {}
    ParamID TAVREL_VST3_CALL getParameterId() override { return id; }
    int32 TAVREL_VST3_CALL getPointCount() override { return static_cast<int32>(points.size()); }
    tresult TAVREL_VST3_CALL getPoint(int32 index, int32* offset, ParamValue* value) override
    {
        if (index < 0 || index >= getPointCount() || offset == nullptr || value == nullptr)
            return kInvalidArgument;
        *offset = points[static_cast<std::size_t>(index)].first;
        *value = points[static_cast<std::size_t>(index)].second;
        return kResultOk;
    }
    tresult TAVREL_VST3_CALL addPoint(int32 offset, ParamValue value, int32* index) override
    {
        points.emplace_back(offset, value);
        if (index)
            *index = getPointCount() - 1;
        return kResultOk;
    }

    ParamID id;
    std::vector<std::pair<int32, double>> points;
};

class ParamChanges final : public RefCounted<IParameterChanges> {
public:
    ~ParamChanges() override
    {
        for (auto* q : queues)
            q->release();
    }
    int32 TAVREL_VST3_CALL getParameterCount() override { return static_cast<int32>(queues.size()); }
    IParamValueQueue* TAVREL_VST3_CALL getParameterData(int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? queues[static_cast<std::size_t>(index)] : nullptr;
    }
    IParamValueQueue* TAVREL_VST3_CALL addParameterData(const ParamID* id, int32* index) override
    {
        if (id == nullptr)
            return nullptr;
        queues.push_back(new ValueQueue(*id));
        if (index)
            *index = getParameterCount() - 1;
        return queues.back();
    }
    void Add(ParamID id, int32 offset, double value)
    {
        int32 index = 0;
        addParameterData(&id, &index)->addPoint(offset, value, &index);
    }
    // The last value for id, or -1 when none came.
    double Last(ParamID id) const
    {
        double v = -1;
        for (auto* q : queues)
            if (q->id == id && !q->points.empty())
                v = q->points.back().second;
        return v;
    }

    std::vector<ValueQueue*> queues;
};

// getString copies at most `size` char16 units including the terminator, as
// Ardour 7.3 does.
class AttributeList final : public RefCounted<IAttributeList> {
public:
    tresult TAVREL_VST3_CALL setInt(AttrID, int64) override { return kResultOk; }
    tresult TAVREL_VST3_CALL getInt(AttrID, int64*) override { return kResultFalse; }
    tresult TAVREL_VST3_CALL setFloat(AttrID, double) override { return kResultOk; }
    tresult TAVREL_VST3_CALL getFloat(AttrID, double*) override { return kResultFalse; }
    tresult TAVREL_VST3_CALL setString(AttrID id, const char16* s) override
    {
        strings[id] = s;
        return kResultOk;
    }
    tresult TAVREL_VST3_CALL getString(AttrID id, char16* out, uint32 size) override
    {
        auto it = strings.find(id);
        if (it == strings.end() || out == nullptr || size == 0)
            return kResultFalse;
        const std::size_t n = std::min<std::size_t>(it->second.size(), size - 1);
        std::copy(it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(n), out);
        out[n] = 0;
        return kResultOk;
    }
    tresult TAVREL_VST3_CALL setBinary(AttrID, const void*, uint32) override { return kResultOk; }
    tresult TAVREL_VST3_CALL getBinary(AttrID, const void**, uint32*) override { return kResultFalse; }

    std::map<std::string, std::u16string> strings;
};

class Handler final : public RefCounted<IComponentHandler> {
public:
    tresult TAVREL_VST3_CALL beginEdit(ParamID id) override { return Log("begin", id, 0); }
    tresult TAVREL_VST3_CALL performEdit(ParamID id, ParamValue v) override { return Log("perform", id, v); }
    tresult TAVREL_VST3_CALL endEdit(ParamID id) override { return Log("end", id, 0); }
    tresult TAVREL_VST3_CALL restartComponent(int32 flags) override
    {
        return Log("restart", static_cast<ParamID>(flags), 0);
    }

    struct Call {
        std::string what;
        ParamID id;
        double value;
        std::thread::id thread; // the thread the host was called on
    };
    std::vector<Call> Calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }

private:
    tresult Log(const char* what, ParamID id, double v)
    {
        std::lock_guard lock(mutex);
        calls.push_back({what, id, v, std::this_thread::get_id()});
        return kResultOk;
    }
    std::mutex mutex;
    std::vector<Call> calls;
};

// A block on one input bus and one output bus.
inline ProcessData OneBusBlock(AudioBusBuffers& in, AudioBusBuffers& out, int32 frames, int32 sampleSize = kSample32)
{
    ProcessData data{};
    data.symbolicSampleSize = sampleSize;
    data.numSamples = frames;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    return data;
}

// The host's frame of an editor view. Resizes are granted and answered with
// onSize, as hosts do, and recorded with the thread they came on.
class FrameRecord {
public:
    struct Resize {
        ViewRect size;
        std::thread::id thread;
    };
    std::vector<Resize> resizes;

protected:
    tresult Grant(IPlugView* view, ViewRect* size)
    {
        resizes.push_back({*size, std::this_thread::get_id()});
        return view->onSize(size);
    }
};

class PlainFrame final : public RefCounted<IPlugFrame>, public FrameRecord {
public:
    tresult TAVREL_VST3_CALL resizeView(IPlugView* view, ViewRect* size) override { return Grant(view, size); }
};

#if !defined(_WIN32)
// With the Linux run loop, driven from the test's thread as a host drives it
// from its UI thread: Turn() is one pass of a poll()-style loop (onFDIsSet
// while the socket is readable, the timer every 50 ms).
class RunLoopFrame final : public RefCounted<IPlugFrame, IRunLoop>, public FrameRecord {
public:
    tresult TAVREL_VST3_CALL resizeView(IPlugView* view, ViewRect* size) override { return Grant(view, size); }
    tresult TAVREL_VST3_CALL registerEventHandler(IEventHandler* handler, int fd) override
    {
        eventHandler = handler;
        eventFd = fd;
        return kResultOk;
    }
    tresult TAVREL_VST3_CALL unregisterEventHandler(IEventHandler*) override
    {
        eventHandler = nullptr;
        return kResultOk;
    }
    tresult TAVREL_VST3_CALL registerTimer(ITimerHandler* handler, uint64) override
    {
        timer = handler;
        return kResultOk;
    }
    tresult TAVREL_VST3_CALL unregisterTimer(ITimerHandler*) override
    {
        timer = nullptr;
        return kResultOk;
    }

    void Turn()
    {
        pollfd p{eventFd, POLLIN, 0};
        if (eventHandler != nullptr && ::poll(&p, 1, 0) > 0) {
            ++fdCalls;
            eventHandler->onFDIsSet(eventFd);
        }
        if (timer != nullptr && std::chrono::steady_clock::now() >= nextTimer) {
            nextTimer = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            timer->onTimer();
        }
    }
    void RunFor(std::chrono::milliseconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end)
            Turn();
    }

    IEventHandler* eventHandler = nullptr;
    ITimerHandler* timer = nullptr;
    int eventFd = -1;
    long fdCalls = 0;

private:
    std::chrono::steady_clock::time_point nextTimer{};
};
#endif

// A host opening and closing the controller's editor in its window `parent`;
// null when the controller offers no view or the view refuses the window.
inline IPlugView* OpenEditorView(IEditController& controller, IPlugFrame* frame, void* parent)
{
    IPlugView* view = controller.createView(kEditorViewType);
    if (view == nullptr)
        return nullptr;
    view->setFrame(frame);
    if (view->attached(parent, kPlatformTypeX11EmbedWindowID) != kResultOk) {
        view->setFrame(nullptr);
        view->release();
        return nullptr;
    }
    return view;
}

inline void CloseEditorView(IPlugView* view)
{
    view->removed();
    view->setFrame(nullptr);
    view->release();
}

} // namespace tavrel::vst3::test
