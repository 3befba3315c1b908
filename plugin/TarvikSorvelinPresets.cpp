#include <string>
#include <vector>

#include "StateChunk.h"
#include "TarvikSorvelin.h"

// User-interface thread (preset file loading).
bool TarvikSorvelin::CanUnserializeState(const iplug::IByteChunk& chunk, int startPos) const
{
    const StateChunk::TextLocation where = StateChunk::locateText(chunk, startPos);
    if (!where.isStateText)
        return IPlugVST3::CanUnserializeState(chunk, startPos);
    if (!where.complete)
        return false;
    std::vector<std::string> names;
    for (int i = 0; i < NParams(); ++i)
        names.emplace_back(GetParam(i)->GetName());
    return StateChunk::readText(where.text, names).has_value();
}
