/*
 * Writes and reads the project state a VST3 host keeps: the plug-in's own state, then a 32-bit
 * bypass word appended after it.
 */
#include "IPlugVST3State.h"

#include <cstdint>

namespace iplug
{

bool SaveHostState(IPlugVST3& plugin, IByteChunk& out)
{
    if (!plugin.SerializeState(out))
        return false;
    // A fixed 32-bit width, so the word has the same size on every platform.
    const int32_t bypassed = plugin.GetBypassed() ? 1 : 0;
    out.Put(&bypassed);
    return true;
}

bool LoadHostState(IPlugVST3& plugin, const IByteChunk& in)
{
    if (!plugin.CanUnserializeState(in, 0))
        return false;
    const int pos = plugin.UnserializeState(in, 0);
    int32_t bypassed = 0;
    if (in.Get(&bypassed, pos) < 0)
        return false;
    plugin.SetBypassed(bypassed != 0);
    return true;
}

} // namespace iplug
