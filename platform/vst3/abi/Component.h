/*
 * Declares the processing component's ABI: the enums passed as MediaType, BusDirection, BusType
 * and IoMode, the BusInfo and RoutingInfo records the component fills through caller-supplied
 * pointers, and IComponent. The struct layouts sit between the pack macros and are checked by
 * static_asserts.
 */
#pragma once

// The processing component: buses, routing, activation and state.

#include "platform/vst3/abi/Factory.h"
#include "platform/vst3/abi/Stream.h"

namespace tavrel::vst3 {

enum MediaTypes : int32 { kAudio = 0, kEvent = 1 };
enum BusDirections : int32 { kInput = 0, kOutput = 1 };
enum BusTypes : int32 { kMain = 0, kAux = 1 };
enum IoModes : int32 { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };

TAVREL_VST3_PACK_PUSH

struct BusInfo {
    enum BusFlags : uint32 { kDefaultActive = 1 << 0, kIsControlVoltage = 1 << 1 };
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel; // -1 = all channels
};

TAVREL_VST3_PACK_POP

static_assert(sizeof(BusInfo) == 276 && alignof(BusInfo) == 4);
// name starts at 12, after three int32 fields, and spans 128 char16 units, which is 256 bytes, so
// busType lands at 12 + 256 = 268.
static_assert(offsetof(BusInfo, channelCount) == 8 && offsetof(BusInfo, name) == 12);
static_assert(offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272);
static_assert(sizeof(RoutingInfo) == 12 && offsetof(RoutingInfo, channel) == 8);

// Inherits IPluginBase, so these nine methods take the vtable slots after queryInterface, addRef,
// release, initialize and terminate; reordering them would shift every call.
struct IComponent : IPluginBase {
    using Base = IPluginBase;
    virtual tresult TAVREL_VST3_CALL getControllerClassId(TUID classId) = 0;
    virtual tresult TAVREL_VST3_CALL setIoMode(IoMode mode) = 0;
    // Returns a plain count, not a tresult.
    virtual int32 TAVREL_VST3_CALL getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult TAVREL_VST3_CALL getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo* bus) = 0;
    virtual tresult TAVREL_VST3_CALL getRoutingInfo(RoutingInfo* inInfo, RoutingInfo* outInfo) = 0;
    virtual tresult TAVREL_VST3_CALL activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    virtual tresult TAVREL_VST3_CALL setActive(TBool state) = 0;
    virtual tresult TAVREL_VST3_CALL setState(IBStream* state) = 0;
    virtual tresult TAVREL_VST3_CALL getState(IBStream* state) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);

protected:
    ~IComponent() = default;
};

} // namespace tavrel::vst3
