#include "DeclaredLength.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace
{

using Id = std::array<char, 4>;

bool Is(const Id& id, const char* text) { return std::equal(id.begin(), id.end(), text); }

// Further than any file this can read: a larger chunk size is damage, not a length to seek over.
constexpr uint64_t kMaxSkip = uint64_t{1} << 62;

class HeaderReader
{
  public:
    HeaderReader(const std::string& path, bool bigEndian) : mFile(path, std::ios::binary), mBigEndian(bigEndian) {}
    void SetBigEndian(bool big) { mBigEndian = big; }
    bool Good() const { return static_cast<bool>(mFile); }
    uint64_t Position() { return static_cast<uint64_t>(mFile.tellg()); }

    Id ReadId()
    {
        Id id{};
        mFile.read(id.data(), 4);
        return id;
    }
    uint64_t Read(int bytes)
    {
        unsigned char b[8] = {};
        mFile.read(reinterpret_cast<char*>(b), bytes);
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= static_cast<uint64_t>(b[mBigEndian ? bytes - 1 - i : i]) << (8 * i);
        return value;
    }
    bool ReadGuid(const unsigned char (&guid)[16])
    {
        char bytes[16] = {};
        mFile.read(bytes, 16);
        return std::equal(std::begin(bytes), std::end(bytes), std::begin(guid),
                          [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
    }
    // Skips a chunk's body and the padding that aligns the next chunk to `align` bytes (two in
    // WAV and AIFF, eight in W64, none in CAF).
    void Skip(uint64_t bytes, uint64_t align = 2)
    {
        if (bytes > kMaxSkip)
        {
            mFile.setstate(std::ios::failbit);
            return;
        }
        mFile.seekg(static_cast<std::streamoff>(bytes + (align - bytes % align) % align), std::ios::cur);
    }

  private:
    std::ifstream mFile;
    bool mBigEndian;
};

constexpr uint64_t kUnknown32 = 0xFFFFFFFFu;

bool Placeholder(uint64_t size) { return size == 0 || size == kUnknown32; }

// Bytes a frame takes in a sample format of fixed size; 0 for compressed formats.
int FrameBytes(const SF_INFO& info)
{
    switch (info.format & SF_FORMAT_SUBMASK)
    {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return info.channels;
    case SF_FORMAT_PCM_16:
        return 2 * info.channels;
    case SF_FORMAT_PCM_24:
        return 3 * info.channels;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4 * info.channels;
    case SF_FORMAT_DOUBLE:
        return 8 * info.channels;
    default:
        return 0;
    }
}

// The data chunk's size in bytes, as the header declares it.
std::optional<uint64_t> WavDataBytes(const std::string& path)
{
    HeaderReader header(path, false);
    const Id riff = header.ReadId();
    const bool rf64 = Is(riff, "RF64");
    header.SetBigEndian(Is(riff, "RIFX"));
    if (!Is(riff, "RIFF") && !Is(riff, "RIFX") && !rf64)
        return std::nullopt;
    const uint64_t riffSize = header.Read(4);
    if (!Is(header.ReadId(), "WAVE") || (!rf64 && Placeholder(riffSize)))
        return std::nullopt;
    std::optional<uint64_t> ds64Data;
    while (header.Good())
    {
        const Id id = header.ReadId();
        const uint64_t size = header.Read(4);
        if (!header.Good())
            break;
        if (Is(id, "ds64") && size >= 16)
        {
            header.Read(8); // the RIFF size
            ds64Data = header.Read(8);
            header.Skip(size - 16);
            continue;
        }
        if (Is(id, "data"))
        {
            const uint64_t bytes = rf64 && size == kUnknown32 && ds64Data ? *ds64Data : size;
            if (Placeholder(bytes) || (rf64 && bytes == ~uint64_t{0}))
                return std::nullopt;
            return bytes;
        }
        header.Skip(size);
    }
    return std::nullopt;
}

// The COMM chunk's frame count.
std::optional<uint64_t> AiffFrames(const std::string& path)
{
    HeaderReader header(path, true);
    if (!Is(header.ReadId(), "FORM"))
        return std::nullopt;
    const uint64_t formSize = header.Read(4);
    const Id kind = header.ReadId();
    if ((!Is(kind, "AIFF") && !Is(kind, "AIFC")) || Placeholder(formSize))
        return std::nullopt;
    while (header.Good())
    {
        const Id id = header.ReadId();
        const uint64_t size = header.Read(4);
        if (!header.Good())
            break;
        if (Is(id, "COMM") && size >= 6)
        {
            header.Read(2); // channels
            const uint64_t frames = header.Read(4);
            if (frames == 0 || !header.Good())
                return std::nullopt;
            return frames;
        }
        header.Skip(size);
    }
    return std::nullopt;
}

// The data size of a Sun/NeXT AU file (".snd" big-endian, "dns." little-endian).
std::optional<uint64_t> AuDataBytes(const std::string& path)
{
    HeaderReader header(path, true);
    const Id magic = header.ReadId();
    if (Is(magic, "dns."))
        header.SetBigEndian(false);
    else if (!Is(magic, ".snd"))
        return std::nullopt;
    header.Read(4); // the data offset
    const uint64_t size = header.Read(4);
    if (!header.Good() || Placeholder(size))
        return std::nullopt;
    return size;
}

// Sony Wave64: chunks named by GUIDs, each size a little-endian 64-bit count that includes the
// 24-byte chunk header, chunks aligned to eight bytes.
constexpr unsigned char kW64Riff[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11,
                                        0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr unsigned char kW64Wave[16] = {'w', 'a', 'v', 'e', 0xF3, 0xAC, 0xD3, 0x11,
                                        0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr unsigned char kW64Data[16] = {'d', 'a', 't', 'a', 0xF3, 0xAC, 0xD3, 0x11,
                                        0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint64_t kW64ChunkHeader = 24;

// The data chunk's size in bytes, without its header.
std::optional<uint64_t> W64DataBytes(const std::string& path)
{
    HeaderReader header(path, false);
    if (!header.ReadGuid(kW64Riff))
        return std::nullopt;
    const uint64_t riffSize = header.Read(8);
    if (!header.ReadGuid(kW64Wave) || riffSize <= kW64ChunkHeader)
        return std::nullopt;
    while (header.Good())
    {
        const bool data = header.ReadGuid(kW64Data);
        const uint64_t size = header.Read(8);
        if (!header.Good() || size < kW64ChunkHeader)
            break;
        if (data)
            return size == kW64ChunkHeader ? std::nullopt : std::optional<uint64_t>(size - kW64ChunkHeader);
        header.Skip(size - kW64ChunkHeader, 8);
    }
    return std::nullopt;
}

// Core Audio Format: big-endian, chunks of a four-letter type and a signed 64-bit size, no
// padding. The data chunk opens with a four-byte edit count; its size -1 means "to the end of the
// file" (a file written to a stream). Compressed audio (ALAC) declares its frames in the packet
// table's count of valid frames.
struct CafLength
{
    std::optional<uint64_t> dataBytes;
    std::optional<uint64_t> validFrames;
    uint64_t audioStart = 0;     // where the data chunk's audio begins
    double sampleRate = 0.;      // of the audio description
    uint64_t bytesPerPacket = 0; // 0 for packets of varying size
    uint64_t framesPerPacket = 0;
};

CafLength CafDeclared(const std::string& path)
{
    HeaderReader header(path, true);
    CafLength length;
    if (!Is(header.ReadId(), "caff"))
        return length;
    header.Read(4); // version and flags
    while (header.Good())
    {
        const Id id = header.ReadId();
        const uint64_t size = header.Read(8);
        if (!header.Good())
            break;
        if (Is(id, "desc") && size >= 32)
        {
            const uint64_t rateBits = header.Read(8);
            std::memcpy(&length.sampleRate, &rateBits, sizeof rateBits);
            header.Read(8); // the format's id and flags
            length.bytesPerPacket = header.Read(4);
            length.framesPerPacket = header.Read(4);
            header.Skip(size - 24, 1);
            continue;
        }
        if (Is(id, "pakt") && size >= 24)
        {
            header.Read(8); // the number of packets
            const uint64_t frames = header.Read(8);
            if (header.Good() && frames > 0)
                length.validFrames = frames;
            header.Skip(size - 16, 1);
            continue;
        }
        if (Is(id, "data"))
        {
            length.audioStart = header.Position() + 4;
            if (size == ~uint64_t{0})
                break; // the last chunk, of no declared size
            if (size > 4)
                length.dataBytes = size - 4;
        }
        header.Skip(size, 1);
    }
    return length;
}

std::optional<int64_t> FramesOf(std::optional<uint64_t> bytes, int frameBytes)
{
    if (!bytes || frameBytes <= 0)
        return std::nullopt;
    return static_cast<int64_t>(*bytes / static_cast<uint64_t>(frameBytes));
}

} // namespace

std::optional<int64_t> DeclaredFrames(const std::string& path, const SF_INFO& info)
{
    if (!info.seekable)
        return std::nullopt;
    const int frameBytes = FrameBytes(info);
    switch (info.format & SF_FORMAT_TYPEMASK)
    {
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
        return std::nullopt;
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
        if (frameBytes > 0)
            return FramesOf(WavDataBytes(path), frameBytes);
        break;
    case SF_FORMAT_AIFF:
        if (const auto frames = AiffFrames(path))
            return static_cast<int64_t>(*frames);
        return std::nullopt;
    case SF_FORMAT_AU:
        if (frameBytes > 0)
            return FramesOf(AuDataBytes(path), frameBytes);
        break;
    case SF_FORMAT_W64:
        if (frameBytes > 0)
            return FramesOf(W64DataBytes(path), frameBytes);
        break;
    case SF_FORMAT_CAF:
    {
        const CafLength length = CafDeclared(path);
        if (frameBytes > 0)
            return FramesOf(length.dataBytes, frameBytes);
        if (length.validFrames)
            return static_cast<int64_t>(*length.validFrames);
        break;
    }
    default:
        break;
    }
    if (info.frames > 0 && info.frames < SF_COUNT_MAX)
        return info.frames;
    return std::nullopt;
}

std::optional<CutShort> CafCutShort(const std::string& path)
{
    const CafLength length = CafDeclared(path);
    std::error_code error;
    const uintmax_t fileBytes = std::filesystem::file_size(path, error);
    if (error || !length.dataBytes || length.bytesPerPacket == 0 || length.framesPerPacket != 1 ||
        !(length.sampleRate >= 1. && length.sampleRate <= 1e7))
        return std::nullopt;
    const uint64_t heldBytes = fileBytes > length.audioStart ? fileBytes - length.audioStart : 0;
    if (heldBytes >= *length.dataBytes)
        return std::nullopt;
    return CutShort{static_cast<int64_t>(*length.dataBytes / length.bytesPerPacket),
                    static_cast<int64_t>(heldBytes / length.bytesPerPacket), static_cast<int>(length.sampleRate)};
}
