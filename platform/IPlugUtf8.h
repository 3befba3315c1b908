#pragma once

#include <string>
#include <string_view>

namespace iplug
{

// Whether text is well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF), the form the JSON writer accepts.
bool IsValidUtf8(std::string_view text);

// text with every maximal ill-formed subsequence replaced by U+FFFD (the Unicode standard's
// "substitution of maximal subparts").
std::string ToValidUtf8(std::string_view text);

} // namespace iplug
