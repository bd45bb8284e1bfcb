#include "platform/framework/ByteChunk.h"

#include <algorithm>

namespace tavrel::framework {

void ByteChunk::Reserve(std::size_t size)
{
    if (size <= bytes.capacity())
        return;
    // Doubling keeps collecting a state piece by piece linear in its length;
    // growing by a fixed step copied everything on every step.
    const std::size_t rounded = (size + kGrowStep - 1) / kGrowStep * kGrowStep;
    bytes.reserve(std::max(rounded, bytes.capacity() * 2));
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
