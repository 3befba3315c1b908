#pragma once

#include <string>

namespace iplug
{

// The per-user folder of a plug-in named name, as a UTF-8 path without a trailing "/":
// $XDG_DATA_HOME/name when XDG_DATA_HOME is an absolute path, otherwise $HOME/.local/share/name
// (the home folder from the password database when HOME is unset or relative). Empty when no home
// folder can be found. Creates nothing. Any thread.
std::string UserDataPath(const std::string& name);

} // namespace iplug
