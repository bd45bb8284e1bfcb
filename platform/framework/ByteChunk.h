#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace tavrel::framework {

// Growable byte buffer for saved state. The first allocation takes 4096 bytes,
// so a state of a few hundred bytes allocates once; beyond that the capacity
// at least doubles, so a state collected in small reads costs time linear in
// its length.
class ByteChunk {
public:
    static constexpr std::size_t kGrowStep = 4096;

    void PutBytes(const void* data, std::size_t size);

    template <class T>
    void Put(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        PutBytes(&value, sizeof(T));
    }

    // Reads a T at pos; returns the position after it, or -1 when pos is
    // negative or fewer than sizeof(T) bytes remain there.
    template <class T>
    int Get(T& value, int pos) const
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if (pos < 0 || static_cast<std::size_t>(pos) > bytes.size() ||
            bytes.size() - static_cast<std::size_t>(pos) < sizeof(T))
            return -1;
        std::memcpy(&value, bytes.data() + pos, sizeof(T));
        return pos + static_cast<int>(sizeof(T));
    }

    void Resize(std::size_t size);
    void Clear() { bytes.clear(); }
    std::size_t Size() const { return bytes.size(); }
    std::size_t Capacity() const { return bytes.capacity(); }
    const std::uint8_t* Data() const { return bytes.data(); }
    std::uint8_t* Data() { return bytes.data(); }

private:
    void Reserve(std::size_t size);
    std::vector<std::uint8_t> bytes;
};

} // namespace tavrel::framework
