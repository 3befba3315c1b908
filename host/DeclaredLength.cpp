#include "DeclaredLength.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

namespace
{

using Id = std::array<char, 4>;
using Guid = std::array<unsigned char, 16>;

bool Is(const Id& id, const char* text) { return std::equal(id.begin(), id.end(), text); }

constexpr uint64_t kMaxSigned = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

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
    Guid ReadGuid()
    {
        Guid guid{};
        mFile.read(reinterpret_cast<char*>(guid.data()), 16);
        return guid;
    }
    void Seek(uint64_t to) { mFile.seekg(static_cast<std::streamoff>(to)); }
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
constexpr unsigned char kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                        0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr unsigned char kW64Wave[16] = {'w',  'a',  'v',  'e',  0xF3, 0xAC, 0xD3, 0x11,
                                        0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr unsigned char kW64Data[16] = {'d',  'a',  't',  'a',  0xF3, 0xAC, 0xD3, 0x11,
                                        0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr unsigned char kW64Fmt[16] = {'f',  'm',  't',  ' ',  0xF3, 0xAC, 0xD3, 0x11,
                                       0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint64_t kW64ChunkHeader = 24;

bool Is(const Guid& guid, const unsigned char (&text)[16]) { return std::equal(guid.begin(), guid.end(), text); }

// Format codes of a format chunk (its tag, or in the extensible layout its sub-format's first field).
constexpr uint64_t kFormatFloat = 3, kFormatAlaw = 6, kFormatUlaw = 7, kFormatExtensible = 0xFFFE;

struct W64Header
{
    std::optional<uint64_t> dataBytes; // the data chunk's size without its header
    std::string damage;                // a data chunk size that cannot be
    uint64_t formatCode = 0;           // 0 when there is no format chunk before the data
    bool extensible = false;
};

W64Header W64Declared(const std::string& path)
{
    W64Header w64;
    HeaderReader header(path, false);
    if (!Is(header.ReadGuid(), kW64Riff))
        return w64;
    const uint64_t riffSize = header.Read(8);
    if (!Is(header.ReadGuid(), kW64Wave) || riffSize <= kW64ChunkHeader)
        return w64;
    while (header.Good())
    {
        const Guid id = header.ReadGuid();
        const uint64_t size = header.Read(8);
        if (!header.Good())
            break;
        if (Is(id, kW64Data))
        {
            if (size < kW64ChunkHeader)
                w64.damage = "its data chunk declares a size of " + std::to_string(size) +
                             " bytes, less than the chunk's own 24-byte header";
            else
                w64.dataBytes = size - kW64ChunkHeader;
            break;
        }
        if (size < kW64ChunkHeader)
            break;
        const uint64_t body = header.Position();
        if (Is(id, kW64Fmt) && size >= kW64ChunkHeader + 16)
        {
            w64.formatCode = header.Read(2);
            header.Read(8); // channels, rate
            header.Read(6); // bytes a second, block align, bits
            // WAVEFORMATEXTENSIBLE: extension size, valid bits and channel mask before the sub-format.
            w64.extensible = w64.formatCode == kFormatExtensible && size >= kW64ChunkHeader + 40;
            if (w64.extensible)
            {
                header.Read(8);
                w64.formatCode = header.Read(2);
            }
            header.Seek(body);
        }
        header.Skip(size - kW64ChunkHeader, 8);
    }
    return w64;
}

// Core Audio Format: big-endian, chunks of a four-letter type and a signed 64-bit size, no
// padding. The data chunk opens with a four-byte edit count; its size -1 means "to the end of the
// file" (a file written to a stream). Compressed audio (ALAC) declares its frames in the packet
// table's count of valid frames.
struct CafLength
{
    std::optional<uint64_t> dataBytes;
    std::optional<uint64_t> validFrames;
    std::string damage;          // a size below -1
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
            if (header.Good() && frames > kMaxSigned)
            {
                length.damage = "its packet table declares " + std::to_string(static_cast<int64_t>(frames)) + " frames";
                break;
            }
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
            if (size > kMaxSigned)
            {
                length.damage =
                    "its data chunk declares a size of " + std::to_string(static_cast<int64_t>(size)) + " bytes";
                break;
            }
            if (size > 4)
                length.dataBytes = size - 4;
        }
        header.Skip(size, 1);
    }
    return length;
}

Declared FramesOf(std::optional<uint64_t> bytes, int frameBytes)
{
    if (!bytes || frameBytes <= 0)
        return {};
    const uint64_t frames = *bytes / static_cast<uint64_t>(frameBytes);
    if (frames > kMaxSigned)
        return {std::nullopt,
                "its header declares " + std::to_string(*bytes) + " bytes of audio, a length no file can hold"};
    return {static_cast<int64_t>(frames), {}};
}

} // namespace

Declared DeclaredFrames(const std::string& path, const SF_INFO& info)
{
    if (!info.seekable)
        return {};
    const int frameBytes = FrameBytes(info);
    switch (info.format & SF_FORMAT_TYPEMASK)
    {
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
        return {};
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
        if (frameBytes > 0)
            return FramesOf(WavDataBytes(path), frameBytes);
        break;
    case SF_FORMAT_AIFF:
        if (const auto frames = AiffFrames(path))
            return {static_cast<int64_t>(*frames), {}};
        return {};
    case SF_FORMAT_AU:
        if (frameBytes > 0)
            return FramesOf(AuDataBytes(path), frameBytes);
        break;
    case SF_FORMAT_W64:
    {
        const W64Header w64 = W64Declared(path);
        if (!w64.damage.empty())
            return {std::nullopt, w64.damage};
        if (frameBytes > 0)
            return FramesOf(w64.dataBytes, frameBytes);
        break;
    }
    case SF_FORMAT_CAF:
    {
        const CafLength length = CafDeclared(path);
        if (!length.damage.empty())
            return {std::nullopt, length.damage};
        if (frameBytes > 0)
            return FramesOf(length.dataBytes, frameBytes);
        if (length.validFrames)
            return {static_cast<int64_t>(*length.validFrames), {}};
        break;
    }
    default:
        break;
    }
    if (info.frames > 0 && info.frames < SF_COUNT_MAX)
        return {info.frames, {}};
    return {};
}

std::string MisreadSamples(const std::string& path, const SF_INFO& info)
{
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_W64)
        return {};
    const W64Header w64 = W64Declared(path);
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const char* declared = nullptr;
    if (w64.formatCode == kFormatFloat && subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE)
        declared = "floating-point";
    else if (w64.formatCode == kFormatAlaw && subtype != SF_FORMAT_ALAW)
        declared = "A-law";
    else if (w64.formatCode == kFormatUlaw && subtype != SF_FORMAT_ULAW)
        declared = "u-law";
    if (!declared)
        return {};
    return std::string("its format chunk declares ") + declared + " samples" +
           (w64.extensible ? " (in the extensible layout)" : "") + ", which libsndfile reads as integers";
}

std::optional<CutShort> CafCutShort(const std::string& path)
{
    const CafLength length = CafDeclared(path);
    if (!length.damage.empty())
        return CutShort{0, 0, 0, length.damage};
    std::error_code error;
    const uintmax_t fileBytes = std::filesystem::file_size(path, error);
    if (error || !length.dataBytes || length.bytesPerPacket == 0 || length.framesPerPacket != 1 ||
        !(length.sampleRate >= 1. && length.sampleRate <= 1e7))
        return std::nullopt;
    const uint64_t heldBytes = fileBytes > length.audioStart ? fileBytes - length.audioStart : 0;
    if (heldBytes >= *length.dataBytes)
        return std::nullopt;
    CutShort cut{};
    cut.declared = static_cast<int64_t>(*length.dataBytes / length.bytesPerPacket);
    cut.held = static_cast<int64_t>(heldBytes / length.bytesPerPacket);
    cut.sampleRate = static_cast<int>(length.sampleRate);
    return cut;
}
