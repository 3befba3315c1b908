#include "DeclaredLength.h"

#include <algorithm>
#include <array>
#include <fstream>

namespace
{

using Id = std::array<char, 4>;

bool Is(const Id& id, const char* text) { return std::equal(id.begin(), id.end(), text); }

class HeaderReader
{
  public:
    HeaderReader(const std::string& path, bool bigEndian) : mFile(path, std::ios::binary), mBigEndian(bigEndian) {}
    void SetBigEndian(bool big) { mBigEndian = big; }
    bool Good() const { return static_cast<bool>(mFile); }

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
    // Skips a chunk's body and its pad byte (chunks are aligned to two bytes).
    void Skip(uint64_t bytes) { mFile.seekg(static_cast<std::streamoff>(bytes + (bytes & 1)), std::ios::cur); }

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
    default:
        break;
    }
    if (info.frames > 0 && info.frames < SF_COUNT_MAX)
        return info.frames;
    return std::nullopt;
}
