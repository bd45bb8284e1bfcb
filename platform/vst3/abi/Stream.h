/*
 * Declares the host's state streams. IBStream reads, writes, seeks and tells, reporting byte
 * counts or positions through out-pointers, and seek takes one of the three seek modes.
 * ISizeableStream is a separate FUnknown interface that a stream may also answer queryInterface
 * for.
 */
#pragma once

// Byte streams the host hands over for state.

#include "platform/vst3/abi/Base.h"

namespace tavrel::vst3 {

struct IBStream : FUnknown {
    using Base = FUnknown;
    enum IStreamSeekMode : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };

    // The out-pointers may be null.
    virtual tresult TAVREL_VST3_CALL read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult TAVREL_VST3_CALL write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult TAVREL_VST3_CALL seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult TAVREL_VST3_CALL tell(int64* pos) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

protected:
    ~IBStream() = default;
};

struct ISizeableStream : FUnknown {
    using Base = FUnknown;
    virtual tresult TAVREL_VST3_CALL getStreamSize(int64* size) = 0;
    virtual tresult TAVREL_VST3_CALL setStreamSize(int64 size) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x04F9549E, 0xE02F4E6E, 0x87E86A87, 0x47F4E17F);

protected:
    ~ISizeableStream() = default;
};

} // namespace tavrel::vst3
