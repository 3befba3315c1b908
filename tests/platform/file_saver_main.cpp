// Saves files into one folder in a loop, as a preset editor does, for the tests (and measurements)
// that run savers side by side, in other process-id namespaces too.
//
//   file_saver FOLDER SAVES TAG
//
// Waits for its standard input to end, so that savers started together begin together; then
// replaces FOLDER/SaverFileName(i) with SaverBytes(TAG, i) for i from 0 to SAVES - 1. Prints
// "TAG: N saves, F failed" and a line per error seen; the exit status is 1 when a save failed.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "FileIO.h"
#include "file_saver.h"

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: file_saver FOLDER SAVES TAG\n");
        return 2;
    }
    const std::string folder = argv[1];
    const long saves = std::strtol(argv[2], nullptr, 10);
    const std::string tag = argv[3];
    for (char byte;;)
    {
        const ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    long failed = 0;
    std::map<int, long> errors;
    for (long i = 0; i < saves; ++i)
    {
        const std::string bytes = testkit::SaverBytes(tag, i);
        if (!iplug::ReplaceFile(folder + "/" + testkit::SaverFileName(i), bytes.data(), bytes.size()))
        {
            ++failed;
            ++errors[errno];
        }
    }
    std::printf("%s: %ld saves, %ld failed\n", tag.c_str(), saves, failed);
    for (const auto& [error, count] : errors)
        std::printf("%s: %ld x %s\n", tag.c_str(), count, std::strerror(error));
    return failed ? 1 : 0;
}
