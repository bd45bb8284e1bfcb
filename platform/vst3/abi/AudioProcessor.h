/*
 * Declares the processing half of the VST3 binary interface: the setup a host hands over once, the
 * per-block ProcessData, and the transport, parameter and event types it points to. The plain
 * structs sit between pack push and pop markers. The static_asserts pin every size and offset, so
 * a layout that drifts from what a host writes fails the build instead of misreading host memory.
 * ProcessData is where one block's data meets: bus buffers, parameter change queues, event lists
 * and the process context are all reached through its pointers. The interfaces are abstract
 * vtables called across the binary boundary with the TAVREL_VST3_CALL convention.
 */
#pragma once

// Processing: setup, buffers, time context, parameter changes, events.

#include "platform/vst3/abi/Component.h"

namespace tavrel::vst3 {

namespace SpeakerArr {
// A speaker arrangement is a bit mask with one bit per speaker. kStereo is 1 | 2 = 3, and kMono is
// the single bit 1 << 19 = 524288.
inline constexpr SpeakerArrangement kEmpty = 0;
inline constexpr Speaker kSpeakerL = 1 << 0;
inline constexpr Speaker kSpeakerR = 1 << 1;
inline constexpr Speaker kSpeakerM = 1 << 19;
inline constexpr SpeakerArrangement kMono = kSpeakerM;
inline constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;
} // namespace SpeakerArr

enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
// symbolicSampleSize chooses which union member of AudioBusBuffers holds the channel pointers:
// kSample32 selects channelBuffers32 and kSample64 selects channelBuffers64.
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
inline constexpr uint32 kNoTail = 0;
// kInfiniteTail has all 32 bits set, so it cannot be confused with any finite tail length in
// samples.
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;

TAVREL_VST3_PACK_PUSH

struct ProcessSetup {
    // Three int32 fields fill 12 bytes, yet sampleRate is asserted at offset 16. The layout
    // therefore keeps 4 bytes of padding so the double sits 8-aligned, giving 24 bytes in all.
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels;
    // Being a 64-bit mask, silenceFlags can mark only channels 0 to 63. It follows 4 bytes of
    // padding after numChannels, at offset 8.
    uint64 silenceFlags; // bit n set: channel n is silent
    // Only the member that matches the block's symbolicSampleSize may be read. Both members share
    // offset 16.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

struct Chord {
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

struct FrameRate {
    enum FrameRateFlags : uint32 { kPullDownRate = 1 << 0, kDropRate = 1 << 1 };
    uint32 framesPerSecond;
    uint32 flags;
};

struct ProcessContext {
    // Bits 1 to 3 describe transport state. Each Valid bit says whether the matching fields below
    // hold data, so tempo means something only when kTempoValid (1 << 10) is set.
    enum StatesAndFlags : uint32 {
        kPlaying = 1 << 1,
        kCycleActive = 1 << 2,
        kRecording = 1 << 3,
        kSystemTimeValid = 1 << 8,
        kProjectTimeMusicValid = 1 << 9,
        kTempoValid = 1 << 10,
        kBarPositionValid = 1 << 11,
        kCycleValid = 1 << 12,
        kTimeSigValid = 1 << 13,
        kSmpteValid = 1 << 14,
        kClockValid = 1 << 15,
        kContTimeValid = 1 << 17,
        kChordValid = 1 << 18,
    };
    uint32 state;
    double sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;
    TSamples continousTimeSamples;
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};

struct Event {
    enum EventFlags : uint16 { kIsLive = 1 << 0 };
    enum EventTypes : uint16 {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
        kNoteExpressionTextEvent = 5,
        kChordEvent = 6,
        kScaleEvent = 7,
        kLegacyMIDICCOutEvent = 65535,
    };
    int32 busIndex;
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    uint16 type;
    // The typed payloads are not used here; kept as raw bytes of their size.
    alignas(8) uint8 payload[24];
};

TAVREL_VST3_PACK_POP

static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8);
static_assert(offsetof(ProcessSetup, maxSamplesPerBlock) == 8 && offsetof(ProcessSetup, sampleRate) == 16);
static_assert(sizeof(AudioBusBuffers) == 24 && alignof(AudioBusBuffers) == 8);
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8 && offsetof(AudioBusBuffers, channelBuffers32) == 16);
static_assert(sizeof(Chord) == 4 && alignof(Chord) == 2 && offsetof(Chord, chordMask) == 2);
static_assert(sizeof(FrameRate) == 8 && alignof(FrameRate) == 4);
static_assert(sizeof(ProcessContext) == 112 && alignof(ProcessContext) == 8);
static_assert(offsetof(ProcessContext, sampleRate) == 8 && offsetof(ProcessContext, projectTimeSamples) == 16);
static_assert(offsetof(ProcessContext, systemTime) == 24 && offsetof(ProcessContext, continousTimeSamples) == 32);
static_assert(offsetof(ProcessContext, projectTimeMusic) == 40 && offsetof(ProcessContext, barPositionMusic) == 48);
static_assert(offsetof(ProcessContext, cycleStartMusic) == 56 && offsetof(ProcessContext, cycleEndMusic) == 64);
static_assert(offsetof(ProcessContext, tempo) == 72 && offsetof(ProcessContext, timeSigNumerator) == 80);
static_assert(offsetof(ProcessContext, timeSigDenominator) == 84 && offsetof(ProcessContext, chord) == 88);
static_assert(offsetof(ProcessContext, smpteOffsetSubframes) == 92 && offsetof(ProcessContext, frameRate) == 96);
static_assert(offsetof(ProcessContext, samplesToNextClock) == 104);
static_assert(sizeof(Event) == 48 && alignof(Event) == 8);
static_assert(offsetof(Event, ppqPosition) == 8 && offsetof(Event, flags) == 16 && offsetof(Event, type) == 18 &&
              offsetof(Event, payload) == 24);

// getPoint reads the point at index, from 0 up to getPointCount() - 1, through its two
// out-pointers: where in the block the point falls, and the value at that point.
struct IParamValueQueue : FUnknown {
    using Base = FUnknown;
    virtual ParamID TAVREL_VST3_CALL getParameterId() = 0;
    virtual int32 TAVREL_VST3_CALL getPointCount() = 0;
    virtual tresult TAVREL_VST3_CALL getPoint(int32 index, int32* sampleOffset, ParamValue* value) = 0;
    virtual tresult TAVREL_VST3_CALL addPoint(int32 sampleOffset, ParamValue value, int32* index) = 0;

    // The identifier under which this interface is asked for. All four words must match exactly.
    static constexpr Uid iid = TAVREL_VST3_UID(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);

protected:
    // The destructor is protected and non-virtual, so no caller can delete an object through an
    // interface pointer.
    ~IParamValueQueue() = default;
};

struct IParameterChanges : FUnknown {
    using Base = FUnknown;
    virtual int32 TAVREL_VST3_CALL getParameterCount() = 0;
    // index runs from 0 up to getParameterCount() - 1. Each index gives the queue of one
    // parameter.
    virtual IParamValueQueue* TAVREL_VST3_CALL getParameterData(int32 index) = 0;
    virtual IParamValueQueue* TAVREL_VST3_CALL addParameterData(const ParamID* id, int32* index) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);

protected:
    ~IParameterChanges() = default;
};

struct IEventList : FUnknown {
    using Base = FUnknown;
    virtual int32 TAVREL_VST3_CALL getEventCount() = 0;
    // getEvent copies the event at index into the caller's Event.
    virtual tresult TAVREL_VST3_CALL getEvent(int32 index, Event* e) = 0;
    virtual tresult TAVREL_VST3_CALL addEvent(Event* e) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);

protected:
    ~IEventList() = default;
};

TAVREL_VST3_PACK_PUSH

struct ProcessData {
    // One block's worth of processing data. numSamples frames in each channel buffer of the
    // numInputs entries of inputs and the numOutputs entries of outputs.
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

TAVREL_VST3_PACK_POP

static_assert(sizeof(ProcessData) == 80 && alignof(ProcessData) == 8);
static_assert(offsetof(ProcessData, numOutputs) == 16 && offsetof(ProcessData, inputs) == 24);
static_assert(offsetof(ProcessData, outputs) == 32 && offsetof(ProcessData, inputParameterChanges) == 40);
static_assert(offsetof(ProcessData, outputParameterChanges) == 48 && offsetof(ProcessData, inputEvents) == 56);
static_assert(offsetof(ProcessData, outputEvents) == 64 && offsetof(ProcessData, processContext) == 72);

struct IAudioProcessor : FUnknown {
    using Base = FUnknown;
    // Each array holds one arrangement per bus: numIns entries for inputs and numOuts entries for
    // outputs.
    virtual tresult TAVREL_VST3_CALL setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                        SpeakerArrangement* outputs, int32 numOuts) = 0;
    virtual tresult TAVREL_VST3_CALL getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement* arr) = 0;
    // symbolicSampleSize is one of SymbolicSampleSizes. The answer says whether the matching union
    // member of AudioBusBuffers can be used.
    virtual tresult TAVREL_VST3_CALL canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 TAVREL_VST3_CALL getLatencySamples() = 0;
    virtual tresult TAVREL_VST3_CALL setupProcessing(ProcessSetup* setup) = 0;
    virtual tresult TAVREL_VST3_CALL setProcessing(TBool state) = 0;
    virtual tresult TAVREL_VST3_CALL process(ProcessData* data) = 0;
    // Returns a length in samples, or kNoTail or kInfiniteTail.
    virtual uint32 TAVREL_VST3_CALL getTailSamples() = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

protected:
    ~IAudioProcessor() = default;
};

struct IProcessContextRequirements : FUnknown {
    using Base = FUnknown;
    // getProcessContextRequirements returns these flags OR'ed together. For example, kNeedTempo |
    // kNeedTransportState = 64 | 1024 = 1088.
    enum Flags : uint32 {
        kNeedSystemTime = 1 << 0,
        kNeedContinousTimeSamples = 1 << 1,
        kNeedProjectTimeMusic = 1 << 2,
        kNeedBarPositionMusic = 1 << 3,
        kNeedCycleMusic = 1 << 4,
        kNeedSamplesToNextClock = 1 << 5,
        kNeedTempo = 1 << 6,
        kNeedTimeSignature = 1 << 7,
        kNeedChord = 1 << 8,
        kNeedFrameRate = 1 << 9,
        kNeedTransportState = 1 << 10,
    };
    virtual uint32 TAVREL_VST3_CALL getProcessContextRequirements() = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);

protected:
    ~IProcessContextRequirements() = default;
};

} // namespace tavrel::vst3
