#include "platform/framework/ByteChunk.h"

namespace tavrel::framework {

void ByteChunk::Reserve(std::size_t size)
{
    if (size > bytes.capacity())
        bytes.reserve((size + kGrowStep - 1) / kGrowStep * kGrowStep);
}

void ByteChunk::PutBytes(const void* data, std::size_t size)
{
    if (size == 0)
        return;
    Reserve(bytes.size() + size);
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
}

void ByteChunk::Resize(std::size_t size)
{
    Reserve(size);
    bytes.resize(size);
}

} // namespace tavrel::framework
