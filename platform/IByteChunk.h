#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace iplug
{

// A growable byte array for state, presets and project data.
// Writes append at the end; reads take a start position and return the position after what they
// read, or -1 when the bytes are not there. Reads never touch memory outside the chunk and their
// position arithmetic cannot overflow, whatever start and size they are given.
class IByteChunk
{
  public:
    int Size() const { return static_cast<int>(mBytes.size()); }

    void Clear() { mBytes.clear(); }

    // Grows (with zero bytes) or shrinks the chunk; a negative size empties it. Returns the new size.
    int Resize(int newSize)
    {
        mBytes.resize(static_cast<size_t>(std::max(newSize, 0)));
        return Size();
    }

    uint8_t* GetData() { return mBytes.data(); }
    const uint8_t* GetData() const { return mBytes.data(); }

    // Appends size bytes; nothing for a size of 0 or less. Returns the new size.
    // Throws std::length_error when the chunk would outgrow an int.
    int PutBytes(const void* data, int size)
    {
        if (size <= 0)
            return Size();
        if (size > INT_MAX - Size())
            throw std::length_error("IByteChunk: chunk larger than 2 GiB");
        const auto* bytes = static_cast<const uint8_t*>(data);
        mBytes.insert(mBytes.end(), bytes, bytes + size);
        return Size();
    }

    // Copies size bytes from startPos into dst. Returns startPos + size, or -1 when startPos is
    // negative, size is negative or fewer than size bytes remain (dst is then left untouched).
    int GetBytes(void* dst, int size, int startPos) const
    {
        if (startPos < 0 || size < 0 || startPos > Size() || size > Size() - startPos)
            return -1;
        if (size > 0)
            std::memcpy(dst, mBytes.data() + startPos, static_cast<size_t>(size));
        return startPos + size;
    }

    // Appends the little-endian bytes of *value. Returns the new size.
    template <class T> int Put(const T* value)
    {
        uint8_t bytes[sizeof(T)];
        ToLittleEndian(*value, bytes);
        return PutBytes(bytes, static_cast<int>(sizeof(T)));
    }

    // Reads a T stored little-endian at startPos. Returns the next position or -1 (*value unchanged).
    template <class T> int Get(T* value, int startPos) const
    {
        uint8_t bytes[sizeof(T)];
        const int next = GetBytes(bytes, static_cast<int>(sizeof(T)), startPos);
        if (next >= 0)
            FromLittleEndian(bytes, *value);
        return next;
    }

  private:
    template <class T> static void ToLittleEndian(const T& value, uint8_t* bytes)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        std::memcpy(bytes, &value, sizeof(T));
        if constexpr (std::endian::native == std::endian::big)
            std::reverse(bytes, bytes + sizeof(T));
    }

    template <class T> static void FromLittleEndian(uint8_t* bytes, T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if constexpr (std::endian::native == std::endian::big)
            std::reverse(bytes, bytes + sizeof(T));
        std::memcpy(&value, bytes, sizeof(T));
    }

    std::vector<uint8_t> mBytes;
};

} // namespace iplug
