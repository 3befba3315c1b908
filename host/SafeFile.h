#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Files the host writes appear whole or not at all: each is written to a temporary file in the
// destination's folder and renamed into place once complete. A destination that is not a
// regular file (standard output, a pipe, /dev/null) gets the complete file copied to it.
class PendingFile
{
  public:
    // Creates the temporary file now, so a destination that cannot be written is found before any
    // work. Throws std::runtime_error naming the destination and the reason.
    explicit PendingFile(const std::string& destination, const std::string& what);
    // Removes the temporary file unless Commit ran.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // The temporary file's descriptor.
    int Descriptor() const { return mFd; }
    bool Direct() const { return mDirect; }
    const std::string& Destination() const { return mDestination; }

    // Writes all bytes at the current position; throws on failure.
    void WriteAll(const void* data, size_t size);
    // Flushes the file to disk and renames it over the destination (or copies it there); throws
    // on failure (the temporary file is then removed).
    void Commit();
    // Removes the temporary file now.
    void Discard();

  private:
    std::string mDestination;
    std::string mWhat;
    std::string mTempPath;
    int mFd = -1;
    int mDirectFd = -1; // the destination when it is not a regular file
    bool mDirect = false;
    bool mDone = false;
};

// Reads a whole file of at most maxBytes; throws std::runtime_error naming what and the reason
// (missing, not a regular file, larger than the bound, unreadable).
std::vector<char> ReadBounded(const std::string& path, size_t maxBytes, const std::string& what);

// Both names lead to the same file (or would, once the second exists).
bool SameFile(const std::string& a, const std::string& b);
