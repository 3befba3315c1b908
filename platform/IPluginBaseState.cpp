/*
 * Writes and reads the plain parameter state, one double per parameter in index order, and checks
 * whether a chunk holds enough bytes for it.
 */
#include <cstdint>

#include "IPluginBase.h"

namespace iplug
{

bool IPluginBase::SerializeParams(IByteChunk& chunk) const
{
    for (int i = 0; i < NParams(); ++i)
    {
        const double value = GetParam(i)->Value();
        chunk.Put(&value);
    }
    return true;
}

bool IPluginBase::CanUnserializeState(const IByteChunk& chunk, int startPos) const
{
    // Integer division counts whole 8-byte values: 3 parameters need 24 bytes after startPos, so
    // 23 fails.
    return startPos >= 0 && startPos <= chunk.Size() && (chunk.Size() - startPos) / 8 >= NParams();
}

int IPluginBase::UnserializeParams(const IByteChunk& chunk, int startPos)
{
    int pos = startPos;
    // Stops once pos turns negative; the parameter that hit the short read is set to 0, and later
    // ones keep their values.
    for (int i = 0; i < NParams() && pos >= 0; ++i)
    {
        double value = 0.0; // what a parameter takes when fewer than 8 bytes remain
        pos = chunk.Get(&value, pos);
        GetParam(i)->Set(value);
    }
    // Runs even after a short read, so listeners hear of every parameter.
    OnParamReset(kPresetRecall);
    return pos;
}

} // namespace iplug
