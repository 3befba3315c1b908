#pragma once

#include <cstddef>
#include <string>

namespace iplug
{

// The per-user folder of a plug-in named name, as a UTF-8 path without a trailing "/":
// $XDG_DATA_HOME/name when XDG_DATA_HOME is an absolute path, otherwise $HOME/.local/share/name
// (the home folder from the password database when HOME is unset or relative). Empty when no home
// folder can be found. Creates nothing. Any thread.
std::string UserDataPath(const std::string& name);

// Reads the file at path into out when it is a regular file (through a symbolic link too) of at
// most maxBytes. It is opened without blocking, so a FIFO or a device there is refused at once,
// never waited on or read without end; at most maxBytes + 1 bytes are read. False for anything
// else (out is then left alone). Any thread.
bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& out);

// Replaces the file at path with size bytes: they go to a new file in the same folder, which is
// flushed to disk and renamed over the name. So path holds its old content or the new, each whole,
// whatever happens meanwhile (a crash, a full disk, another replacement of the same name, where the
// last rename wins); a symbolic link at path is itself replaced, never written through. False on
// any failure, with errno telling why: path is then untouched and the new file removed. Any thread.
bool ReplaceFile(const std::string& path, const void* bytes, std::size_t size);

} // namespace iplug
