#pragma once

// The plug-in chunk record a host passes with every chunk request: a 56-byte
// header (data size at offset 0, chunk identifier at 20) followed by the data.
// The host allocates the record; the header does not say how much it allocated.

#include "platform/aax/AaxTypes.h"

#include <cstddef>
#include <cstdint>

namespace tavrel::aax {

struct AAX_SPlugInChunk {
    std::int32_t fSize; // data bytes that follow the header
    std::int32_t fVersion;
    AAX_CTypeID fManID;
    AAX_CTypeID fProductID;
    AAX_CTypeID fPlugID;
    AAX_CTypeID fChunkID;
    unsigned char fName[32];
    unsigned char fData[1]; // fSize bytes in the host's allocation
};

inline constexpr std::size_t kAAX_ChunkHeaderSize = 56;

static_assert(offsetof(AAX_SPlugInChunk, fSize) == 0);
static_assert(offsetof(AAX_SPlugInChunk, fChunkID) == 20);
static_assert(offsetof(AAX_SPlugInChunk, fName) == 24);
static_assert(offsetof(AAX_SPlugInChunk, fData) == kAAX_ChunkHeaderSize);

} // namespace tavrel::aax
