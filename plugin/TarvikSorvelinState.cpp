#include <cstdint>
#include <string>
#include <vector>

#include "StateChunk.h"
#include "TarvikSorvelin.h"
#include "eqEngine.h"

// Any thread the host saves on; the user-interface thread for presets. The audio thread and an
// analysis worker may run meanwhile: every value read here is a whole value.
bool TarvikSorvelin::SerializeState(iplug::IByteChunk& chunk) const
{
    std::vector<StateChunk::ParamValue> params;
    const int nParams = NParams();
    for (int i = 0; i < nParams; ++i)
        params.push_back({GetParam(i)->GetName(), GetParam(i)->Value()});

    StateChunk::EngineValues values;
    values.highPassFrequency = engine->highPassFrequency();
    for (int band = 0; band < StateChunk::kNumBands; ++band)
    {
        values.learnedGains[band] = engine->learnedGain(band);
        values.levels[band] = engine->level(band);
    }

    // Serialise first, so a failure leaves the chunk as it was.
    const std::string text = StateChunk::writeText(params, values);
    const int32_t length = static_cast<int32_t>(text.size());
    chunk.Put(&length);
    chunk.PutBytes(text.data(), length);
    return chunk.Size() > 0;
}

// Any thread the host loads on; the user-interface thread for presets.
// The whole text is checked before anything is applied: a usable text is applied in full, an
// unusable one changes nothing. Only a chunk that does not hold this format's text goes to the
// plain parameter reader (the framework's own format), and then the position returned is where
// that reader stopped, so the framework's bypass word after a plain chunk is read where it lies.
// For this format's text it is the length field's end plus the length.
int TarvikSorvelin::UnserializeState(const iplug::IByteChunk& chunk, int startPos)
{
    const StateChunk::TextLocation where = StateChunk::locateText(chunk, startPos);
    if (!where.isStateText)
        return UnserializeParams(chunk, startPos);
    if (!where.complete)
        return where.position;

    std::vector<std::string> names;
    for (int i = 0; i < NParams(); ++i)
        names.emplace_back(GetParam(i)->GetName());
    const auto restored = StateChunk::readText(where.text, names);
    if (!restored)
        return where.position;

    for (int i = 0; i < NParams(); ++i)
        if (restored->params[i])
            GetParam(i)->Set(*restored->params[i]);

    // One engine step, so the audio thread never plays a block with only part of the state, and
    // an analysis that is still running has its results dropped. The engine ends up playing with
    // the high-pass at "High pass", which the notification below would also hand it, replacing
    // the chunk's own high-pass entry; passing it here keeps that true while an overtaken
    // analysis has not yet ended (the engine still reads as learning then). A high-pass saved
    // off is shown as "High pass" at its bottom: that pair restores it off.
    const double highPass = GetParam(kParamHighPass)->Value();
    const bool highPassOff = restored->engine.highPassFrequency < 0.0 && highPass <= GetParam(kParamHighPass)->GetMin();
    engine->restoreState(highPassOff ? -1.0 : highPass, restored->engine.learnedGains, restored->engine.levels);

    // No new learning pass; the notification hands every parameter to the engine.
    GetParam(kParamReset)->Set(0.0);
    OnParamReset(iplug::kPresetRecall);
    return where.position;
}
