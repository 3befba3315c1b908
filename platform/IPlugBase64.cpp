/*
 * Encodes bytes as padded base64 text and decodes it back. Encoding uses a 64-character alphabet;
 * decoding uses a 256-entry reverse table built from that alphabet at compile time. Each group of
 * three bytes becomes four characters, and a short last group is padded with '='.
 */
#include "IPlugBase64.h"

#include <array>
#include <utility>

namespace iplug
{
namespace
{

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet maps to -1, which the decoder treats as invalid; each alphabet
// character maps to its index 0..63.
constexpr std::array<int8_t, 256> MakeTable()
{
    std::array<int8_t, 256> table{};
    for (auto& t : table)
        t = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}
constexpr std::array<int8_t, 256> kTable = MakeTable();

} // namespace

std::string Base64Encode(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string out;
    // Four characters for each started group of three bytes: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3)
    {
        // n is how many bytes this group really has; missing bytes stay zero in word and their
        // characters become '='. For a lone last byte 0x4D, word is 0x4D0000, which gives indices
        // 19 and 16 followed by two '='.
        const size_t n = size - i < 3 ? size - i : 3;
        uint32_t word = static_cast<uint32_t>(bytes[i]) << 16;
        if (n > 1)
            word |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (n > 2)
            word |= bytes[i + 2];
        out += kAlphabet[(word >> 18) & 63];
        out += kAlphabet[(word >> 12) & 63];
        out += n > 1 ? kAlphabet[(word >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[word & 63] : '=';
    }
    return out;
}

bool Base64Decode(std::string_view text, std::vector<uint8_t>& out)
{
    out.clear();
    if (text.size() % 4 != 0)
        return false;
    size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    // Sized for full groups, padding included, and the padded tail is zeroed below: an 8-character
    // text ending in one '=' yields 6 bytes, the last of them zero.
    std::vector<uint8_t> bytes(text.size() / 4 * 3, 0);
    for (size_t i = 0; i < text.size(); i += 4)
    {
        uint32_t word = 0;
        for (size_t k = 0; k < 4; ++k)
        {
            const size_t pos = i + k;
            int value = 0;
            // Any character before the padding that is not in the alphabet, '=' included, fails
            // the whole decode, and out stays empty because it was cleared above.
            if (pos < text.size() - padding)
            {
                value = kTable[static_cast<uint8_t>(text[pos])];
                if (value < 0)
                    return false;
            }
            word = word << 6 | static_cast<uint32_t>(value);
        }
        bytes[i / 4 * 3] = static_cast<uint8_t>(word >> 16);
        bytes[i / 4 * 3 + 1] = static_cast<uint8_t>(word >> 8);
        bytes[i / 4 * 3 + 2] = static_cast<uint8_t>(word);
    }
    // Padding stands for zero bytes.
    for (size_t k = 0; k < padding; ++k)
        bytes[bytes.size() - 1 - k] = 0;
    out = std::move(bytes);
    return true;
}

} // namespace iplug
