#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "FileIO.h"
#include "IPluginBase.h"

namespace iplug
{
namespace
{

constexpr int kHeaderBytes = 60;  // up to the state part of an "FPCh" file
constexpr int kParamsOffset = 56; // the values of an "FxCk" file
constexpr int kNameOffset = 28;
constexpr int kNameBytes = 28;
constexpr int kStateSizeOffset = 56;
constexpr uint8_t kStateMagic[4] = {0x74, 0x66, 0x66, 0x70};
constexpr uint8_t kStateVersion[4] = {0x00, 0x00, 0x01, 0x00};

int32_t FourCC(const char* text)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
                                static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 |
                                static_cast<uint32_t>(static_cast<uint8_t>(text[3])));
}

void PutBigEndian(IByteChunk& chunk, int32_t value)
{
    const auto u = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                              static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
    chunk.PutBytes(bytes, 4);
}

// The big-endian 32-bit word at pos; the caller has checked that it lies inside the chunk.
uint32_t GetBigEndian(const IByteChunk& chunk, int pos)
{
    uint8_t bytes[4] = {};
    chunk.GetBytes(bytes, 4, pos);
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

int32_t GetBigEndianInt(const IByteChunk& chunk, int pos) { return static_cast<int32_t>(GetBigEndian(chunk, pos)); }

} // namespace

// GCC 12 at -O2 and above reports the chunk's appends below as writes past the end of a vector
// (a false -Wstringop-overflow from its size tracking across the inlined appends).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
bool IPluginBase::SavePresetAsFXP(const char* utf8Path)
{
    IByteChunk file;
    if (!utf8Path || !MakePresetFXP(file))
        return false;
    // Never in place: a save that fails or is cut short leaves the old file whole.
    return ReplaceFile(utf8Path, file.GetData(), static_cast<size_t>(file.Size()));
}

bool IPluginBase::MakePresetFXP(IByteChunk& file) const
{
    IByteChunk state;
    state.Resize(8);
    std::memcpy(state.GetData(), kStateMagic, 4);
    std::memcpy(state.GetData() + 4, kStateVersion, 4);
    if (!SerializeState(state) || state.Size() > INT32_MAX - kHeaderBytes)
        return false;

    file.Clear();
    PutBigEndian(file, FourCC("CcnK"));
    PutBigEndian(file, state.Size() + kHeaderBytes);
    PutBigEndian(file, FourCC("FPCh"));
    PutBigEndian(file, 1);
    PutBigEndian(file, GetUniqueID());
    PutBigEndian(file, GetPluginVersion(true));
    PutBigEndian(file, NParams());
    char name[kNameBytes] = {}; // at most 27 bytes, so the field always ends with a zero
    const char* current = GetPresetName(mCurrentPresetIdx);
    if (current)
        std::strncpy(name, current, kNameBytes - 1);
    file.PutBytes(name, kNameBytes);
    PutBigEndian(file, state.Size());
    file.PutBytes(state.GetData(), state.Size());
    return true;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool IPluginBase::LoadPresetFromFXP(const char* utf8Path)
{
    std::string bytes;
    if (!utf8Path || !ReadRegularFile(utf8Path, kMaxPresetFileBytes, bytes))
        return false;
    IByteChunk file;
    file.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
    const int size = file.Size();
    if (size < kParamsOffset || GetBigEndianInt(file, 0) != FourCC("CcnK") || GetBigEndianInt(file, 4) != size ||
        GetBigEndianInt(file, 12) != 1 || GetBigEndianInt(file, 16) != GetUniqueID() ||
        GetBigEndianInt(file, 24) != NParams())
        return false;

    const int32_t form = GetBigEndianInt(file, 8);
    if (form == FourCC("FPCh"))
    {
        if (size < kHeaderBytes || GetBigEndianInt(file, kStateSizeOffset) != size - kHeaderBytes)
            return false;
        int start = kHeaderBytes;
        uint8_t magic[4] = {};
        if (file.GetBytes(magic, 4, kHeaderBytes) > 0 && std::memcmp(magic, kStateMagic, 4) == 0)
        {
            start += 8;
            if (start > size)
                return false; // the state part is shorter than its own header
        }
        if (!CanUnserializeState(file, start))
            return false;
        const int end = UnserializeState(file, start);
        if (end < 0 || end > size)
            return false;
    }
    else if (form == FourCC("FxCk"))
    {
        if (size != kParamsOffset + 4 * NParams())
            return false;
        for (int i = 0; i < NParams(); ++i)
        {
            const uint32_t bits = GetBigEndian(file, kParamsOffset + 4 * i);
            float normalized = 0.f;
            std::memcpy(&normalized, &bits, sizeof normalized);
            GetParam(i)->SetNormalized(normalized);
        }
        OnParamReset(kPresetRecall);
    }
    else
        return false;

    // The file's state becomes the current preset, under the file's name.
    if (mCurrentPresetIdx < 0 || mCurrentPresetIdx >= NPresets())
        return false;
    Preset& preset = mPresets[static_cast<size_t>(mCurrentPresetIdx)];
    IByteChunk stored;
    if (!SerializeState(stored))
        return false;
    preset.chunk = std::move(stored);
    preset.initialized = true;
    char name[kNameBytes + 1] = {};
    file.GetBytes(name, kNameBytes, kNameOffset);
    if (name[0] != '\0')
        preset.name = name;
    if (!RestorePreset(mCurrentPresetIdx))
        return false;
    InformHostOfPresetChange();
    return true;
}

} // namespace iplug
