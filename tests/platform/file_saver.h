// What the saver program (file_saver_main.cpp) writes, for it and for the tests that check its
// files.
#pragma once

#include <string>

namespace testkit
{

constexpr int kSaverNames = 4; // the saves go to Shared-0.fxp ... Shared-3.fxp in turn

// The name of save i.
inline std::string SaverFileName(long i) { return "Shared-" + std::to_string(i % kSaverNames) + ".fxp"; }

// The bytes of save i by the saver tagged tag: a first line naming them, then 16 KiB of one letter.
inline std::string SaverBytes(const std::string& tag, long i)
{
    return tag + " " + std::to_string(i) + "\n" + std::string(16384, static_cast<char>('a' + i % 26));
}

} // namespace testkit
