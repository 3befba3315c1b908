/*
 * Builds the plug-in's AAX description. The type-id tables are made at compile time from the
 * four-character codes in the configuration. The effect values and the plug-in's channel
 * configuration then go to the framework's describer.
 */
#include "TarvikSorvelinAAX.h"

#include <iterator>

#include "TarvikSorvelin.h"
#include "config.h"

using namespace iplug;

namespace
{

// One type id for each configuration of the channel I/O text: mono, stereo.
constexpr char kNativeCodes[][5] = {AAX_TYPE_IDS};
constexpr char kAudioSuiteCodes[][5] = {AAX_TYPE_IDS_AUDIOSUITE};
constexpr uint32_t kNativeTypeIDs[] = {aax::FourCC(kNativeCodes[0]), aax::FourCC(kNativeCodes[1])};
constexpr uint32_t kAudioSuiteTypeIDs[] = {aax::FourCC(kAudioSuiteCodes[0]), aax::FourCC(kAudioSuiteCodes[1])};
// Both code lists must hold exactly two entries, since the tables read indices 0 and 1 and one
// shared count covers both.
static_assert(std::size(kNativeCodes) == 2 && std::size(kAudioSuiteCodes) == 2);

} // namespace

aax::Result DescribeTarvikSorvelinAAX(aax::IPackageDescription* package, aax::CreationFunction createEffectParameters,
                                      aax::CreationFunction createEditor)
{
    aax::EffectValues values;
    values.effectID = AAX_EFFECT_ID;
    values.category = AAX_PLUG_CATEGORY;
    values.nativeTypeIDs = kNativeTypeIDs;
    values.audioSuiteTypeIDs = kAudioSuiteTypeIDs;
    // The native table's length also serves as the AudioSuite count; the static assertion keeps
    // the two lengths equal.
    values.typeIDCount = static_cast<int>(std::size(kNativeTypeIDs));
    values.midiNodeName = AAX_MIDI_NODE_NAME;
    values.createEffectParameters = createEffectParameters;
    values.createEditor = createEditor;
    return aax::DescribeEffect(package, TarvikSorvelin::MakeConfig(), values);
}
