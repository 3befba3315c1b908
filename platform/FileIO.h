#pragma once

#include <cstddef>
#include <string>

// Reading and writing whole files with care, for the plug-in and for the host alike: a bounded
// read that never blocks and takes regular files only, a write that goes on until every byte is
// written, and a replacement of a file that is whole or absent whatever happens meanwhile.
// Every function here may be called from any thread.
namespace iplug
{

// What ReadRegularFile did; converts to true when the file was read.
struct FileRead
{
    enum Outcome
    {
        kRead,
        kCannotOpen, // missing, no permission, ... (error tells why)
        kNotRegular, // a folder, a FIFO, a device, a socket
        kTooLarge,   // more than the bound
        kCannotRead, // a read failed (error tells why)
    };
    Outcome outcome = kRead;
    int error = 0; // the errno of kCannotOpen and kCannotRead

    explicit operator bool() const { return outcome == kRead; }
};

// Reads the file at path into out when it is a regular file (through a symbolic link too) of at
// most maxBytes. It is opened without blocking, so a FIFO or a device there is refused at once,
// never waited on or read without end; at most maxBytes + 1 bytes are read. For anything else out
// is left alone.
FileRead ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& out);

// Writes all of size bytes to fd, going on after interruptions and short writes. False on a
// failure, with errno telling why (ENOSPC when the device took nothing).
bool WriteAll(int fd, const void* bytes, std::size_t size);

// Flushes the entries of a folder to disk (a rename or a new name in it then survives a crash).
// Failures are ignored: the files themselves are already on disk.
void SyncFolder(const std::string& folder);

// The folder a path names a file in: "." for a bare name, "/" for a name at the root.
std::string FolderOf(const std::string& path);

// Completes a replacement: flushes the temporary file fd (named temp, in path's folder) to disk,
// closes fd, renames temp over path in one step and flushes the folder. False on any failure,
// with errno telling why; temp is then removed and path untouched. fd is closed either way.
bool CommitReplacement(int fd, const std::string& temp, const std::string& path);

// Replaces the file at path with size bytes: they go to a new file in the same folder (a hidden
// ".tmp-PLACE-PID-N", PLACE naming this boot of the machine and the process-id namespace), which is
// then committed as above. So path holds its old content or the new, each whole, whatever happens
// meanwhile (a crash, a full disk, another replacement of the same name, where the last rename
// wins); a symbolic link at path is itself replaced, never written through. Hidden files of that
// form (or ".tmp-PID-N") that no save can still be writing are removed on the way: those of this
// place whose process no longer runs (a save killed outright), and any untouched for ten minutes (a
// save takes milliseconds). A fresh one of a running process, or of another place (a container or
// a machine sharing the folder, where its process id means nothing), is never touched. False on
// any failure, with errno telling why: path is then untouched and the new file removed.
bool ReplaceFile(const std::string& path, const void* bytes, std::size_t size);

} // namespace iplug
