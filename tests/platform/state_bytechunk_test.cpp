// The byte chunk: appends, little-endian values and reads that stay inside the chunk.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "IByteChunk.h"

namespace
{

using iplug::IByteChunk;

// Copies the chunk's bytes into a vector so that whole contents can be compared with EXPECT_EQ.
std::vector<uint8_t> bytesOf(const IByteChunk& chunk) { return {chunk.GetData(), chunk.GetData() + chunk.Size()}; }

TEST(ByteChunk, ReadsOutsideTheChunkReturnMinusOneAndCopyNothing)
{
    IByteChunk chunk;
    const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    chunk.PutBytes(ten, 10);
    const struct
    {
        int size;
        int start;
        int result;
    } cases[] = {
        {4, 0, 4},
        {4, 6, 10},
        {0, 10, 10},
        {10, 0, 10},
        {0, 11, -1},
        {1, 10, -1},
        {11, 0, -1},
        {5, 6, -1},
        {0, -1, -1},
        {1, INT_MIN, -1},
        {-1, 4, -1},
        {INT_MIN, 4, -1},
        {1, INT_MAX, -1},
        {INT_MAX, 1, -1},
        {INT_MAX, INT_MAX, -1},
        {4, INT_MAX - 2, -1},
    };
    // A read of size bytes at start succeeds only when both are non-negative and start + size is
    // at most 10, and it returns start + size. Every other case returns -1 and leaves the 0xEE
    // fill as it was, including sums that would overflow int, such as 4 at INT_MAX - 2.
    for (const auto& c : cases)
    {
        std::vector<uint8_t> dst(16, 0xEE);
        const int result = chunk.GetBytes(dst.data(), c.size, c.start);
        EXPECT_EQ(result, c.result) << c.size << " at " << c.start;
        for (int i = 0; i < 16; ++i)
        {
            const bool copied = result >= 0 && i < c.size;
            EXPECT_EQ(dst[i], copied ? ten[c.start + i] : 0xEE) << c.size << " at " << c.start << ", byte " << i;
        }
    }
}

// The int32 goes in as bytes 4 3 2 1 and 1.0 as its IEEE 754 double with F0 3F last; Put and Get
// return the position after the value, first 4 and then 12.
TEST(ByteChunk, ValuesAreLittleEndian)
{
    IByteChunk chunk;
    const int32_t word = 0x01020304;
    const double one = 1.0;
    EXPECT_EQ(chunk.Put(&word), 4);
    EXPECT_EQ(chunk.Put(&one), 12);
    EXPECT_EQ(bytesOf(chunk), (std::vector<uint8_t>{4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));

    int32_t readWord = 0;
    double readDouble = 0.0;
    EXPECT_EQ(chunk.Get(&readWord, 0), 4);
    EXPECT_EQ(readWord, word);
    EXPECT_EQ(chunk.Get(&readDouble, 4), 12);
    EXPECT_EQ(readDouble, one);

    readWord = 7;
    EXPECT_EQ(chunk.Get(&readWord, 9), -1); // 3 bytes left
    EXPECT_EQ(readWord, 7);
}

// PutBytes ignores zero and negative lengths and returns the size; Resize pads with zero bytes,
// truncates, and treats a negative size as 0.
TEST(ByteChunk, PutBytesResizeAndClear)
{
    IByteChunk chunk;
    const uint8_t abc[3] = {'a', 'b', 'c'};
    EXPECT_EQ(chunk.PutBytes(abc, 3), 3);
    EXPECT_EQ(chunk.PutBytes(abc, 0), 3);
    EXPECT_EQ(chunk.PutBytes(abc, -5), 3);
    EXPECT_EQ(chunk.Resize(5), 5);
    EXPECT_EQ(bytesOf(chunk), (std::vector<uint8_t>{'a', 'b', 'c', 0, 0}));
    EXPECT_EQ(chunk.Resize(2), 2);
    EXPECT_EQ(bytesOf(chunk), (std::vector<uint8_t>{'a', 'b'}));
    EXPECT_EQ(chunk.Resize(-1), 0);
    chunk.PutBytes(abc, 3);
    chunk.Clear();
    EXPECT_EQ(chunk.Size(), 0);
}

} // namespace
