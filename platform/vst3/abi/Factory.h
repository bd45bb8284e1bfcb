/*
 * Declares what a host first reaches in a module: the exported entry-point signatures, the
 * IPluginFactory chain and the fixed-size records its getters fill, plus IPluginBase, which
 * IComponent and IEditController inherit. A host gets the factory from GetPluginFactory and reads
 * PFactoryInfo. Then, for each index below countClasses, it reads PClassInfo, PClassInfo2 or
 * PClassInfoW, depending on which factory version queryInterface yields. It passes the cid found
 * there to createInstance. Each record's layout is pinned by static_asserts.
 */
#pragma once

// Plug-in base and the factory with its class infos.

#include "platform/vst3/abi/Base.h"

namespace tavrel::vst3 {

struct IPluginBase : FUnknown {
    using Base = FUnknown;
    virtual tresult TAVREL_VST3_CALL initialize(FUnknown* context) = 0;
    virtual tresult TAVREL_VST3_CALL terminate() = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);

protected:
    ~IPluginBase() = default;
};

TAVREL_VST3_PACK_PUSH

struct PFactoryInfo {
    // Bits for PFactoryInfo::flags; bit 2 has no name here, so kComponentNonDiscardable is 1 << 3
    // = 8.
    enum FactoryFlags : int32 {
        kNoFlags = 0,
        kClassesDiscardable = 1 << 0,
        kLicenseCheck = 1 << 1,
        kComponentNonDiscardable = 1 << 3,
        kUnicode = 1 << 4,
    };
    char8 vendor[64];
    char8 url[256];
    char8 email[128];
    int32 flags;
};

// Cardinality value, the largest int32, for a class that may be instantiated any number of times.
inline constexpr int32 kManyInstances = 0x7FFFFFFF;
inline constexpr const char8* kVstAudioEffectClass = "Audio Module Class";
inline constexpr const char8* kVstComponentControllerClass = "Component Controller Class";

struct PClassInfo {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
};

enum ComponentFlags : uint32 {
    kDistributable = 1 << 0,
    kSimpleModeSupported = 1 << 1,
};

// Repeats PClassInfo's fields at the same offsets, then appends classFlags at 116 and the extended
// text fields.
struct PClassInfo2 {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char8 vendor[64];
    char8 version[64];
    char8 sdkVersion[64];
};

// Same leading cid, cardinality and category as PClassInfo, but name, vendor, version and
// sdkVersion are char16 arrays of twice the byte size: name spans 128 bytes from 52, so classFlags
// lands at 180.
struct PClassInfoW {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char16 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

TAVREL_VST3_PACK_POP

static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4);
// Char8 arrays of 64, 256 and 128 bytes put flags at 448, and 452 is already a multiple of 4.
static_assert(offsetof(PFactoryInfo, url) == 64 && offsetof(PFactoryInfo, email) == 320 &&
              offsetof(PFactoryInfo, flags) == 448);
static_assert(sizeof(PClassInfo) == 116 && alignof(PClassInfo) == 4);
static_assert(offsetof(PClassInfo, cardinality) == 16 && offsetof(PClassInfo, category) == 20 &&
              offsetof(PClassInfo, name) == 52);
static_assert(sizeof(PClassInfo2) == 440 && alignof(PClassInfo2) == 4);
static_assert(offsetof(PClassInfo2, classFlags) == 116 && offsetof(PClassInfo2, subCategories) == 120);
static_assert(offsetof(PClassInfo2, vendor) == 248 && offsetof(PClassInfo2, version) == 312 &&
              offsetof(PClassInfo2, sdkVersion) == 376);
static_assert(sizeof(PClassInfoW) == 696 && alignof(PClassInfoW) == 4);
static_assert(offsetof(PClassInfoW, name) == 52 && offsetof(PClassInfoW, classFlags) == 180 &&
              offsetof(PClassInfoW, subCategories) == 184);
static_assert(offsetof(PClassInfoW, vendor) == 312 && offsetof(PClassInfoW, version) == 440 &&
              offsetof(PClassInfoW, sdkVersion) == 568);

struct IPluginFactory : FUnknown {
    using Base = FUnknown;
    virtual tresult TAVREL_VST3_CALL getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 TAVREL_VST3_CALL countClasses() = 0;
    virtual tresult TAVREL_VST3_CALL getClassInfo(int32 index, PClassInfo* info) = 0;
    // Both IDs are 16 raw bytes, never strings.
    virtual tresult TAVREL_VST3_CALL createInstance(const int8* cid, const int8* iid, void** obj) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);

protected:
    ~IPluginFactory() = default;
};

// Each factory version inherits the previous one, so a pointer to a higher version also works as
// any lower one, and each version's new methods append slots at the end.
struct IPluginFactory2 : IPluginFactory {
    using Base = IPluginFactory;
    virtual tresult TAVREL_VST3_CALL getClassInfo2(int32 index, PClassInfo2* info) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);

protected:
    ~IPluginFactory2() = default;
};

struct IPluginFactory3 : IPluginFactory2 {
    using Base = IPluginFactory2;
    virtual tresult TAVREL_VST3_CALL getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult TAVREL_VST3_CALL setHostContext(FUnknown* context) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);

protected:
    ~IPluginFactory3() = default;
};

// Module exports: GetPluginFactory() returns a reference the caller releases.
// Linux: ModuleEntry(dlopen handle) and ModuleExit() return bool. Windows:
// InitDll() and ExitDll() return bool, both optional for hosts.
using GetFactoryProc = IPluginFactory*(TAVREL_VST3_CALL*)();
using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();
using InitDllProc = bool(TAVREL_VST3_CALL*)();
using ExitDllProc = bool(TAVREL_VST3_CALL*)();

} // namespace tavrel::vst3
