/*
 * Declares the unit and program-list structures and the IUnitInfo interface, through which a host
 * asks for units, their program lists, program names and pitch names, and hands program data over
 * as a stream. The structs sit between the pack macros so that their byte layout is exactly the
 * one the host expects, and the static asserts below pin that layout.
 */
#pragma once

// Units and program lists.

#include "platform/vst3/abi/Stream.h"

namespace tavrel::vst3 {

TAVREL_VST3_PACK_PUSH

struct UnitInfo {
    UnitID id;
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};

struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32 programCount;
};

TAVREL_VST3_PACK_POP

static_assert(sizeof(UnitInfo) == 268 && alignof(UnitInfo) == 4 && offsetof(UnitInfo, programListId) == 264);
// A 4-byte id plus the 256-byte name puts programCount at 260, and the struct ends at 264; in
// UnitInfo the two ids plus the name put programListId at 264.
static_assert(sizeof(ProgramListInfo) == 264 && offsetof(ProgramListInfo, programCount) == 260);

struct IUnitInfo : FUnknown {
    using Base = FUnknown;
    virtual int32 TAVREL_VST3_CALL getUnitCount() = 0;
    virtual tresult TAVREL_VST3_CALL getUnitInfo(int32 unitIndex, UnitInfo* info) = 0;
    virtual int32 TAVREL_VST3_CALL getProgramListCount() = 0;
    virtual tresult TAVREL_VST3_CALL getProgramListInfo(int32 listIndex, ProgramListInfo* info) = 0;
    virtual tresult TAVREL_VST3_CALL getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
    virtual tresult TAVREL_VST3_CALL getProgramInfo(ProgramListID listId, int32 programIndex, FIDString attributeId,
                                                    String128 value) = 0;
    virtual tresult TAVREL_VST3_CALL hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
    virtual tresult TAVREL_VST3_CALL getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                                         String128 name) = 0;
    virtual UnitID TAVREL_VST3_CALL getSelectedUnit() = 0;
    virtual tresult TAVREL_VST3_CALL selectUnit(UnitID id) = 0;
    virtual tresult TAVREL_VST3_CALL getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                                  UnitID* unitId) = 0;
    virtual tresult TAVREL_VST3_CALL setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);

protected:
    // Protected and non-virtual: no caller can delete an object through an IUnitInfo pointer, so
    // its lifetime is left to the reference counting it inherits from FUnknown.
    ~IUnitInfo() = default;
};

} // namespace tavrel::vst3
