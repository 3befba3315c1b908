/*
 * Fills an AAX package description for one effect from the plug-in configuration and its own
 * values. DescribeEffect asks the package for a descriptor, then makes every call in a fixed
 * order, passing each result through a helper that keeps only the first failure while later calls
 * still run. Each configuration parsed from the channel I/O text becomes one component, paired by
 * index with the type-ID arrays, its channel counts mapped to stem formats.
 */
#include "IPlugAAXDescribe.h"

#include <sstream>

#include "IPlugProcessor.h"

namespace iplug::aax
{

namespace
{

StemFormat StemFormatFor(int nChans)
{
    // Only 0, 1 and 2 channels have a format; 6 gives kStemFormatUnsupported, which fails that
    // configuration in DescribeEffect.
    switch (nChans)
    {
    case 0:
        return kStemFormatNone;
    case 1:
        return kStemFormatMono;
    case 2:
        return kStemFormatStereo;
    default:
        return kStemFormatUnsupported;
    }
}

} // namespace

Result DescribeEffect(IPackageDescription* package, const Config& config, const EffectValues& values)
{
    if (!package)
        return kErrorNullObject;
    IEffectDescriptor* effect = package->NewDescriptor();
    if (!effect)
        return kErrorNullObject;

    Result result = kSuccess;
    // Later calls are still made after a failure; their results are dropped.
    const auto step = [&result](Result r) {
        if (result == kSuccess)
            result = r;
    };

    // A null name reads as empty and yields no lines, so no name is added.
    std::istringstream lines(config.pluginName ? config.pluginName : "");
    for (std::string line; std::getline(lines, line);)
    {
        step(effect->AddName(line));
        step(package->AddPackageName(line));
    }
    step(effect->AddCategory(values.category));

    const auto configs = ParseChannelIO(config.channelIOStr);
    for (size_t i = 0; i < configs.size(); ++i)
    {
        ComponentSetup setup;
        setup.inputStem = StemFormatFor(configs[i].nIn);
        setup.outputStem = StemFormatFor(configs[i].nOut);
        setup.auxOutputStems = 0;
        setup.manufacturerID = static_cast<uint32_t>(config.mfrID);
        setup.productID = static_cast<uint32_t>(config.uniqueID);
        // With three configurations and typeIDCount 2, the third has no IDs, records
        // kErrorNullObject and is never added.
        const bool hasTypeIDs = static_cast<int>(i) < values.typeIDCount;
        setup.nativeTypeID = hasTypeIDs ? values.nativeTypeIDs[i] : 0;
        setup.audioSuiteTypeID = hasTypeIDs ? values.audioSuiteTypeIDs[i] : 0;
        setup.globalMidi = false;
        setup.midiInput = config.plugDoesMidiIn;
        setup.midiOutput = config.plugDoesMidiOut;
        setup.midiInputName = values.midiNodeName;
        // MIDI input listens on channel 1 only; output spans all 16 channels.
        setup.midiInputChannelMask = 0x0001;
        setup.midiOutputName = values.midiNodeName;
        setup.midiOutputChannelMask = 0xFFFF;
        setup.transport = true;
        if (setup.inputStem == kStemFormatUnsupported || setup.outputStem == kStemFormatUnsupported || !hasTypeIDs)
            step(kErrorNullObject);
        else
            step(effect->AddComponent(setup));
    }

    step(effect->AddCreationFunction(kCreateEffectParameters, values.createEffectParameters));
    step(effect->AddCreationFunction(kCreateEditor, values.createEditor));

    // Only the effect's registration waits on success; the manufacturer name and version below are
    // set regardless.
    if (result == kSuccess)
        step(package->AddEffect(values.effectID, effect));
    step(package->SetManufacturerName(config.mfrName ? config.mfrName : ""));
    step(package->SetPackageVersion(static_cast<uint32_t>(config.vendorVersion)));
    return result;
}

} // namespace iplug::aax
