#pragma once

// Host-side services: application, messages, attribute lists, connection
// points, and the channel-context listener.

#include "platform/vst3/abi/Base.h"

namespace tavrel::vst3 {

struct IHostApplication : FUnknown {
    using Base = FUnknown;
    virtual tresult TAVREL_VST3_CALL getName(String128 name) = 0;
    // For IMessage and IAttributeList pass the interface's ID as both IDs.
    virtual tresult TAVREL_VST3_CALL createInstance(TUID cid, TUID iid, void** obj) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);

protected:
    ~IHostApplication() = default;
};

// References in the interface's own definition are pointers at ABI level;
// declared as pointers so implementations can reject null.
struct IAttributeList : FUnknown {
    using Base = FUnknown;
    using AttrID = const char8*;
    virtual tresult TAVREL_VST3_CALL setInt(AttrID id, int64 value) = 0;
    virtual tresult TAVREL_VST3_CALL getInt(AttrID id, int64* value) = 0;
    virtual tresult TAVREL_VST3_CALL setFloat(AttrID id, double value) = 0;
    virtual tresult TAVREL_VST3_CALL getFloat(AttrID id, double* value) = 0;
    virtual tresult TAVREL_VST3_CALL setString(AttrID id, const char16* string) = 0;
    // sizeInBytes is bytes by the interface's own definition, but some hosts
    // read it as char16 units: callers zero a buffer of N units and pass N.
    virtual tresult TAVREL_VST3_CALL getString(AttrID id, char16* string, uint32 sizeInBytes) = 0;
    virtual tresult TAVREL_VST3_CALL setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    virtual tresult TAVREL_VST3_CALL getBinary(AttrID id, const void** data, uint32* sizeInBytes) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);

protected:
    ~IAttributeList() = default;
};

struct IMessage : FUnknown {
    using Base = FUnknown;
    virtual FIDString TAVREL_VST3_CALL getMessageID() = 0;
    virtual void TAVREL_VST3_CALL setMessageID(FIDString id) = 0;
    virtual IAttributeList* TAVREL_VST3_CALL getAttributes() = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);

protected:
    ~IMessage() = default;
};

struct IConnectionPoint : FUnknown {
    using Base = FUnknown;
    virtual tresult TAVREL_VST3_CALL connect(IConnectionPoint* other) = 0;
    virtual tresult TAVREL_VST3_CALL disconnect(IConnectionPoint* other) = 0;
    virtual tresult TAVREL_VST3_CALL notify(IMessage* message) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);

protected:
    ~IConnectionPoint() = default;
};

// Channel context (track) information, sent by the host to the controller.
struct IInfoListener : FUnknown {
    using Base = FUnknown;
    virtual tresult TAVREL_VST3_CALL setChannelContextInfos(IAttributeList* list) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x0F194781, 0x8D984ADA, 0xBBA0C1EF, 0xC011D8D0);

protected:
    ~IInfoListener() = default;
};

namespace ChannelContext {
// Strings (getString).
inline constexpr const char8* kChannelNameKey = "channel name";
inline constexpr const char8* kChannelUIDKey = "channel uid";
inline constexpr const char8* kChannelIndexNamespaceKey = "channel index namespace";
// Integers (getInt). Length keys are unreliable in some hosts: measure strings.
inline constexpr const char8* kChannelNameLengthKey = "channel name length";
inline constexpr const char8* kChannelUIDLengthKey = "channel uid length";
inline constexpr const char8* kChannelRuntimeIDKey = "channel runtime id";
inline constexpr const char8* kChannelColorKey = "channel color";
inline constexpr const char8* kChannelIndexKey = "channel index";
inline constexpr const char8* kChannelIndexNamespaceOrderKey = "channel index namespace order";
inline constexpr const char8* kChannelIndexNamespaceLengthKey = "channel index namespace length";
inline constexpr const char8* kChannelPluginLocationKey = "channel plugin location";
// Binary (getBinary).
inline constexpr const char8* kChannelImageKey = "channel image";
} // namespace ChannelContext

} // namespace tavrel::vst3
