/*
 * Declares the parameter-editing side of the ABI: the ParameterInfo record, restart flags, the
 * host's component handlers and the controller interfaces. A host reads parameters by index, from
 * getParameterCount into getParameterInfo, then addresses each one by the ParamID it got back. The
 * controller reports edits through the handler given to setComponentHandler, as beginEdit,
 * performEdit, endEdit. IEditController2 and IEditControllerHostEditing derive from FUnknown
 * alone, so they are reached through queryInterface.
 */
#pragma once

// The edit controller, its parameter infos and the host's component handler.

#include "platform/vst3/abi/Factory.h"
#include "platform/vst3/abi/PlugView.h"
#include "platform/vst3/abi/Stream.h"

namespace tavrel::vst3 {

// All-ones ParamID, 0xFFFFFFFF, marking no parameter, so real parameter IDs must avoid it.
inline constexpr ParamID kNoParamId = 0xFFFFFFFFu;
inline constexpr UnitID kRootUnitId = 0;
// -1 sits below the root unit's 0, so it can mark the root's missing parent.
inline constexpr UnitID kNoParentUnitId = -1;
inline constexpr ProgramListID kNoProgramListId = -1;

TAVREL_VST3_PACK_PUSH

struct ParameterInfo {
    // Bit values for the flags field; kIsProgramChange and kIsBypass sit at bits 15 and 16,
    // leaving a gap above kIsHidden.
    enum ParameterFlags : int32 {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16,
    };
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    int32 stepCount; // 0 continuous, 1 toggle, n: n + 1 values
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

TAVREL_VST3_PACK_POP

static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8);
// Three String128 arrays of 256 bytes each follow the 4-byte id, so the offsets run 4, 260 and
// 516, and stepCount follows at 772.
static_assert(offsetof(ParameterInfo, title) == 4 && offsetof(ParameterInfo, shortTitle) == 260);
static_assert(offsetof(ParameterInfo, units) == 516 && offsetof(ParameterInfo, stepCount) == 772);
// 772 + 4 = 776 is already a multiple of 8, so the double needs no padding; flags ends at 792, a
// multiple of the 8-byte alignment, so there is no tail padding.
static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776 && offsetof(ParameterInfo, unitId) == 784);
static_assert(offsetof(ParameterInfo, flags) == 788);

// Bits OR'd together into the int32 passed to IComponentHandler::restartComponent.
enum RestartFlags : int32 {
    kReloadComponent = 1 << 0,
    kIoChanged = 1 << 1,
    kParamValuesChanged = 1 << 2,
    kLatencyChanged = 1 << 3,
    kParamTitlesChanged = 1 << 4,
    kMidiCCAssignmentChanged = 1 << 5,
    kNoteExpressionChanged = 1 << 6,
    kIoTitlesChanged = 1 << 7,
    kPrefetchableSupportChanged = 1 << 8,
    kRoutingInfoChanged = 1 << 9,
    kKeyswitchChanged = 1 << 10,
    kParamIDMappingChanged = 1 << 11,
};

struct IComponentHandler : FUnknown {
    using Base = FUnknown;
    virtual tresult TAVREL_VST3_CALL beginEdit(ParamID id) = 0;
    virtual tresult TAVREL_VST3_CALL performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult TAVREL_VST3_CALL endEdit(ParamID id) = 0;
    virtual tresult TAVREL_VST3_CALL restartComponent(int32 flags) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);

protected:
    ~IComponentHandler() = default;
};

// Derives straight from FUnknown rather than from IComponentHandler, so callers obtain it with
// queryInterface on the handler object.
struct IComponentHandler2 : FUnknown {
    using Base = FUnknown;
    virtual tresult TAVREL_VST3_CALL setDirty(TBool state) = 0;
    virtual tresult TAVREL_VST3_CALL requestOpenEditor(FIDString name) = 0;
    virtual tresult TAVREL_VST3_CALL startGroupEdit() = 0;
    virtual tresult TAVREL_VST3_CALL finishGroupEdit() = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);

protected:
    ~IComponentHandler2() = default;
};

struct IEditController : IPluginBase {
    using Base = IPluginBase;
    virtual tresult TAVREL_VST3_CALL setComponentState(IBStream* state) = 0;
    virtual tresult TAVREL_VST3_CALL setState(IBStream* state) = 0;
    virtual tresult TAVREL_VST3_CALL getState(IBStream* state) = 0;
    virtual int32 TAVREL_VST3_CALL getParameterCount() = 0;
    virtual tresult TAVREL_VST3_CALL getParameterInfo(int32 paramIndex, ParameterInfo* info) = 0;
    // string is a String128, so it decays to a char16 pointer to a 128-unit buffer that the
    // controller writes into.
    virtual tresult TAVREL_VST3_CALL getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                                           String128 string) = 0;
    virtual tresult TAVREL_VST3_CALL getParamValueByString(ParamID id, char16* string, ParamValue* valueNormalized) = 0;
    virtual ParamValue TAVREL_VST3_CALL normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue TAVREL_VST3_CALL plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue TAVREL_VST3_CALL getParamNormalized(ParamID id) = 0;
    virtual tresult TAVREL_VST3_CALL setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult TAVREL_VST3_CALL setComponentHandler(IComponentHandler* handler) = 0;
    virtual IPlugView* TAVREL_VST3_CALL createView(FIDString name) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);

protected:
    ~IEditController() = default;
};

struct IEditController2 : FUnknown {
    using Base = FUnknown;
    enum KnobModes : int32 { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };
    virtual tresult TAVREL_VST3_CALL setKnobMode(int32 mode) = 0;
    virtual tresult TAVREL_VST3_CALL openHelp(TBool onlyCheck) = 0;
    virtual tresult TAVREL_VST3_CALL openAboutBox(TBool onlyCheck) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);

protected:
    ~IEditController2() = default;
};

struct IEditControllerHostEditing : FUnknown {
    using Base = FUnknown;
    virtual tresult TAVREL_VST3_CALL beginEditFromHost(ParamID id) = 0;
    virtual tresult TAVREL_VST3_CALL endEditFromHost(ParamID id) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0xC1271208, 0x70594098, 0xB9DD34B3, 0x6BB0195E);

protected:
    ~IEditControllerHostEditing() = default;
};

} // namespace tavrel::vst3
