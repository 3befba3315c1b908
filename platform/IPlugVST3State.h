#pragma once

#include "IByteChunk.h"
#include "IPlugVST3.h"

namespace iplug
{

// The project state a VST3 host keeps for an instance: the plug-in's state (its SerializeState)
// followed by the format's bypass word, a little-endian 32-bit integer (1 bypassed, 0 not).
// Both run on the thread the host saves or loads its project on.

// Appends the state to out. Returns what the plug-in's state save returned.
bool SaveHostState(IPlugVST3& plugin, IByteChunk& out);

// Restores the plug-in's state from position 0, then reads the bypass word at the position its
// state restore returned. Returns whether the bypass word could be read (the state was whole);
// the bypass setting is left alone when it could not. A state the plug-in refuses as a whole
// (its CanUnserializeState is false) changes nothing, the bypass setting included: false.
bool LoadHostState(IPlugVST3& plugin, const IByteChunk& in);

} // namespace iplug
