#include "IPlugUtf8.h"

#include <cstdint>

namespace iplug
{
namespace
{

// Length of the well-formed sequence at text[pos], or 0 when none starts there; *maximal is the
// length of the longest prefix that could still have begun a well-formed sequence (at least 1).
size_t SequenceLength(std::string_view text, size_t pos, size_t* maximal)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(pos);
    *maximal = 1;
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    }
    else
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        if (pos + i >= text.size())
            return 0;
        const uint8_t b = byte(pos + i);
        if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF))
            return 0;
        *maximal = i + 1;
    }
    return length;
}

} // namespace

bool IsValidUtf8(std::string_view text)
{
    size_t maximal = 0;
    for (size_t pos = 0; pos < text.size();)
    {
        const size_t length = SequenceLength(text, pos, &maximal);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

std::string ToValidUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t maximal = 0;
    for (size_t pos = 0; pos < text.size();)
    {
        const size_t length = SequenceLength(text, pos, &maximal);
        if (length == 0)
        {
            out += "\xEF\xBF\xBD";
            pos += maximal;
        }
        else
        {
            out.append(text.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

} // namespace iplug
