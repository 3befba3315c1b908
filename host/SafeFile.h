#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Files the host writes appear whole or not at all. Each is written to an unnamed file in the
// destination's folder (O_TMPFILE), which gets its name only once complete, so a run that ends
// in any way before, even by SIGKILL, leaves nothing behind. Where the file system makes no
// unnamed files, a hidden temporary file (".NAME.partXXXXXX") takes its place and is renamed
// into place at the end; its name is registered for removal on the signals that end the run
// (RemoveTemporariesOnSignals). A destination that is not a regular file (standard output, a
// pipe, /dev/null) gets the complete file copied to it.
//
// Setting TARVIK_HOST_NAMED_TEMPORARIES to a non-empty value makes every file take the named
// form, as on such a file system (for the tests).
class PendingFile
{
  public:
    // Creates the temporary file now, so a destination that cannot be written is found before any
    // work. Throws std::runtime_error naming the destination and the reason. Any thread.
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
    // Flushes the file to disk and gives it the destination's name, replacing any file there in
    // one step (or copies it there); throws on failure (the temporary file is then removed).
    void Commit();
    // Removes the temporary file now.
    void Discard();

  private:
    // The three ways of making the temporary file.
    void CreateForDevice();
    bool CreateUnnamed(const std::string& folder);
    void CreateNamed(const std::string& folder, const std::string& filename);
    void CommitUnnamed();

    std::string mDestination;
    std::string mWhat;
    std::string mTempPath; // the named temporary file, registered for removal on a signal
    int mFd = -1;
    int mDirectFd = -1; // the destination when it is not a regular file
    bool mDirect = false;
    bool mUnnamed = false;
    bool mDone = false;
};

// Reads a whole regular file of at most maxBytes without blocking (a FIFO or a device is refused at
// once); throws std::runtime_error naming what and the reason (missing, not a regular file, larger
// than the bound, unreadable).
std::vector<char> ReadBounded(const std::string& path, size_t maxBytes, const std::string& what);

// Both names lead to the same file (or would, once the second exists).
bool SameFile(const std::string& a, const std::string& b);

// SIGINT, SIGTERM, SIGHUP and SIGQUIT (those not ignored when the program started, as nohup ignores
// SIGHUP; an ignored one stays ignored) remove the registered temporary names before they end the
// process, as their default action would end it (SIGQUIT's with a core file where allowed).
// Called once by main before any thread starts: the signals are then held back in every thread,
// and one thread of their own takes them, removes the names and raises the signal again with its
// default action.
void RemoveTemporariesOnSignals();

// The mask of held signals as it was before RemoveTemporariesOnSignals, set again in a child
// process after fork (before exec), which would otherwise inherit the held signals.
// Async-signal-safe.
void RestoreSignalMaskInChild();

// Creates a file from pattern as mkostemps does (O_CLOEXEC, mode 0600; the six X before the last
// suffixLength characters are replaced) and registers its name for removal on those signals, in
// one step that no such signal divides. Returns the descriptor, or -1 with errno set. Any thread.
int CreateRegisteredFile(std::string& pattern, int suffixLength);

// Removes a file made by CreateRegisteredFile, and its registration. Any thread.
void RemoveRegisteredFile(const std::string& path);
