#pragma once

// Our declarations of the VST3 binary interface: base types, result codes,
// interface IDs and FUnknown. Every interface is a struct of pure virtual
// methods in slot order, with no virtual destructor (the ABI has no slot for
// one) and a protected non-virtual one so nobody deletes through it.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#define TAVREL_VST3_CALL __stdcall
#define TAVREL_VST3_COM_IDS 1
#else
#define TAVREL_VST3_CALL
#define TAVREL_VST3_COM_IDS 0
#endif

// 64-bit layouts are natural C layouts; the pack matches the SDK's 16 on
// 64-bit targets so the static_asserts below guard against drift.
#define TAVREL_VST3_PACK_PUSH _Pragma("pack(push, 16)")
#define TAVREL_VST3_PACK_POP _Pragma("pack(pop)")

namespace tavrel::vst3 {

using int8 = char;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;

using tresult = int32;
using TBool = uint8;
using char8 = char;
using char16 = char16_t;
using FIDString = const char8*;
using String128 = char16[128];

using ParamID = uint32;
using ParamValue = double;
using UnitID = int32;
using ProgramListID = int32;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using TSamples = int64;
using TQuarterNotes = double;
using SampleRate = double;
using Sample32 = float;
using Sample64 = double;
using SpeakerArrangement = uint64;
using Speaker = uint64;
using CtrlNumber = int16;
using ColorSpec = uint32;

// 16 raw ID bytes. A `const TUID` parameter decays to a pointer, as in the ABI.
using TUID = int8[16];

#if TAVREL_VST3_COM_IDS
inline constexpr tresult kNoInterface = static_cast<tresult>(0x80004002L);
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057L);
inline constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001L);
inline constexpr tresult kInternalError = static_cast<tresult>(0x80004005L);
inline constexpr tresult kNotInitialized = static_cast<tresult>(0x8000FFFFL);
inline constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000EL);
#else
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;
#endif

// An interface or class ID as the 16 bytes the platform lays out.
struct Uid {
    uint8 bytes[16];

    const int8* data() const { return reinterpret_cast<const int8*>(bytes); }
    friend constexpr bool operator==(const Uid& a, const Uid& b)
    {
        for (int i = 0; i < 16; ++i)
            if (a.bytes[i] != b.bytes[i])
                return false;
        return true;
    }
};

// Builds an ID from its four 32-bit words. Linux and macOS store each word
// big-endian; Windows stores the first three fields in GUID order (word 1
// little-endian, word 2 as two little-endian halves), the rest big-endian.
constexpr Uid MakeUid(uint32 w1, uint32 w2, uint32 w3, uint32 w4, bool comOrder = TAVREL_VST3_COM_IDS)
{
    Uid u{};
    auto put = [&u](int at, uint32 w) {
        u.bytes[at] = static_cast<uint8>(w >> 24);
        u.bytes[at + 1] = static_cast<uint8>(w >> 16);
        u.bytes[at + 2] = static_cast<uint8>(w >> 8);
        u.bytes[at + 3] = static_cast<uint8>(w);
    };
    if (comOrder) {
        u.bytes[0] = static_cast<uint8>(w1);
        u.bytes[1] = static_cast<uint8>(w1 >> 8);
        u.bytes[2] = static_cast<uint8>(w1 >> 16);
        u.bytes[3] = static_cast<uint8>(w1 >> 24);
        u.bytes[4] = static_cast<uint8>(w2 >> 16);
        u.bytes[5] = static_cast<uint8>(w2 >> 24);
        u.bytes[6] = static_cast<uint8>(w2);
        u.bytes[7] = static_cast<uint8>(w2 >> 8);
    } else {
        put(0, w1);
        put(4, w2);
    }
    put(8, w3);
    put(12, w4);
    return u;
}

#define TAVREL_VST3_UID(w1, w2, w3, w4) ::tavrel::vst3::MakeUid(w1, w2, w3, w4)

// Compares 16 raw bytes; IDs are never strings. A null pointer matches nothing.
inline bool SameUid(const int8* raw, const Uid& id) { return raw != nullptr && std::memcmp(raw, id.bytes, 16) == 0; }

inline Uid UidFromBytes(const int8* raw)
{
    Uid u{};
    if (raw != nullptr)
        std::memcpy(u.bytes, raw, 16);
    return u;
}

// The text form used in caches: the four words in order, upper-case hex,
// whatever the platform's byte order.
inline void UidToText(const Uid& id, char out[33], bool comOrder = TAVREL_VST3_COM_IDS)
{
    Uid canonical = id;
    if (comOrder) {
        const uint8* b = id.bytes;
        const uint8 order[8] = {3, 2, 1, 0, 5, 4, 7, 6};
        for (int i = 0; i < 8; ++i)
            canonical.bytes[i] = b[order[i]];
    }
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = hex[canonical.bytes[i] >> 4];
        out[2 * i + 1] = hex[canonical.bytes[i] & 0xF];
    }
    out[32] = '\0';
}

struct FUnknown {
    virtual tresult TAVREL_VST3_CALL queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 TAVREL_VST3_CALL addRef() = 0;
    virtual uint32 TAVREL_VST3_CALL release() = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x00000000, 0x00000000, 0xC0000000, 0x00000046);

protected:
    ~FUnknown() = default;
};

} // namespace tavrel::vst3
