#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace iplug
{

// Standard base64 (RFC 4648: A-Z, a-z, 0-9, "+", "/", padded with "="), no line breaks.
std::string Base64Encode(const void* data, size_t size);

// Decodes a padded base64 text into three quarters of its length in bytes: the bytes that "="
// padding stands for are zeros at the end. False (out left empty) for a length that is not a
// multiple of four, a character outside the alphabet, or padding anywhere but the last two places.
bool Base64Decode(std::string_view text, std::vector<uint8_t>& out);

} // namespace iplug
