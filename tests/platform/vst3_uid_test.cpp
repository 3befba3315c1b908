// Class identifier bytes: the COM-compatible image (Windows) and the big-endian image (Linux,
// macOS) of four 32-bit words.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "pluginterfaces/vst/ivstcomponent.h"

#include "IPlugVST3Factory.h"

using namespace iplug;

namespace
{

using Bytes = std::array<uint8_t, 16>;

struct UidCase
{
    const char* what;
    std::array<uint32_t, 4> words;
    // Python's uuid.UUID(<the GUID text>).bytes_le and .bytes
    Bytes comImage;
    Bytes bigEndianImage;
};

const UidCase kCases[] = {
    {"the plug-in's class",
     {0xF2AEE70D, 0x00DE4F4E, 0x546B767A, 0x354C616F},
     {0x0D, 0xE7, 0xAE, 0xF2, 0xDE, 0x00, 0x4E, 0x4F, 0x54, 0x6B, 0x76, 0x7A, 0x35, 0x4C, 0x61, 0x6F},
     {0xF2, 0xAE, 0xE7, 0x0D, 0x00, 0xDE, 0x4F, 0x4E, 0x54, 0x6B, 0x76, 0x7A, 0x35, 0x4C, 0x61, 0x6F}},
    {"IComponent's interface",
     {0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802},
     {0x31, 0xFF, 0x31, 0xE8, 0xD5, 0xF2, 0x01, 0x43, 0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02},
     {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01, 0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02}},
};

TEST(VST3ClassUID, BothByteImages)
{
    for (const UidCase& c : kCases)
    {
        SCOPED_TRACE(c.what);
        const auto [l1, l2, l3, l4] = c.words;
        EXPECT_EQ(MakeVST3ClassUID(l1, l2, l3, l4, true), c.comImage);
        EXPECT_EQ(MakeVST3ClassUID(l1, l2, l3, l4, false), c.bigEndianImage);
        // This platform's form is the big-endian one.
        EXPECT_EQ(MakeVST3ClassUID(l1, l2, l3, l4), c.bigEndianImage);
    }
}

TEST(VST3ClassUID, MatchesTheInterfaceHeadersOnThisPlatform)
{
    // The interface headers build every identifier with their own macro; ours must agree with it.
    const Bytes made = MakeVST3ClassUID(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
    EXPECT_EQ(std::memcmp(made.data(), Steinberg::Vst::IComponent_iid, 16), 0);
    const Steinberg::TUID product = INLINE_UID(0xF2AEE70D, 0x00DE4F4E, 0x546B767A, 0x354C616F);
    const Bytes ours = MakeVST3ClassUID(0xF2AEE70D, 0x00DE4F4E, 0x546B767A, 0x354C616F);
    EXPECT_EQ(std::memcmp(ours.data(), product, 16), 0);
}

} // namespace
