#pragma once

#include <cstdint>
#include <string>

#include "IPlugConfig.h"

namespace iplug
{

// The AAX description of an effect: what a Pro Tools host learns from the package before it makes
// an instance. The host's SDK objects are not available here; these interfaces stand in for the
// description objects the routine fills, with the values and in the order that it hands over.
namespace aax
{

using Result = int32_t;
inline constexpr Result kSuccess = 0;
inline constexpr Result kErrorNullObject = -20004; // the package gave no effect descriptor

enum StemFormat : int32_t
{
    kStemFormatNone = 0,
    kStemFormatMono = 1,
    kStemFormatStereo = 2,
    kStemFormatUnsupported = -1 // a channel count with no stem format
};

// Four-character codes as 32-bit numbers, first character most significant: 'IEF1' 0x49454631.
constexpr uint32_t FourCC(const char (&code)[5])
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// The set-up values of one channel configuration, handed to the effect as one component.
struct ComponentSetup
{
    StemFormat inputStem = kStemFormatNone;
    StemFormat outputStem = kStemFormatNone;
    int auxOutputStems = 0;
    uint32_t manufacturerID = 0;
    uint32_t productID = 0;
    uint32_t nativeTypeID = 0;
    uint32_t audioSuiteTypeID = 0;
    bool globalMidi = false;
    bool midiInput = false;
    bool midiOutput = false;
    std::string midiInputName;
    uint32_t midiInputChannelMask = 0;
    std::string midiOutputName;
    uint32_t midiOutputChannelMask = 0;
    bool transport = false;
};

// What creates the instance's objects: kind 0 the effect-parameters object, kind 1 the editor.
enum CreationKind : int32_t
{
    kCreateEffectParameters = 0,
    kCreateEditor = 1
};
using CreationFunction = void* (*)();

class IEffectDescriptor
{
  public:
    virtual ~IEffectDescriptor() = default;
    virtual Result AddName(const std::string& name) = 0;
    virtual Result AddCategory(uint32_t category) = 0;
    virtual Result AddComponent(const ComponentSetup& component) = 0;
    virtual Result AddCreationFunction(CreationKind kind, CreationFunction create) = 0;
};

// The host's description of the package: it gathers the package's effects.
class IPackageDescription
{
  public:
    virtual ~IPackageDescription() = default;
    // A new effect descriptor owned by the package, or nullptr.
    virtual IEffectDescriptor* NewDescriptor() = 0;
    virtual Result AddEffect(const std::string& effectID, IEffectDescriptor* effect) = 0;
    virtual Result AddPackageName(const std::string& name) = 0;
    virtual Result SetManufacturerName(const std::string& name) = 0;
    virtual Result SetPackageVersion(uint32_t version) = 0;
};

// The values of the description that are the plug-in's own besides its configuration.
struct EffectValues
{
    std::string effectID;                    // "com.<maker>.aax.<name>"
    uint32_t category = 0;                   // the effect's category bits
    const uint32_t* nativeTypeIDs = nullptr; // one per channel configuration
    const uint32_t* audioSuiteTypeIDs = nullptr;
    int typeIDCount = 0;
    std::string midiNodeName; // the MIDI input and output nodes' name
    CreationFunction createEffectParameters = nullptr;
    CreationFunction createEditor = nullptr;
};

// Describes the effect to the package: a new effect descriptor (kErrorNullObject and nothing more
// when there is none); each line of the plug-in name as an effect name and a package name; the
// category; for each configuration of the channel I/O text, in order, its set-up values as a
// component; the two creation functions; the effect under its identifier when every step so far
// succeeded; then, in every case, the manufacturer name and the package version. Returns the
// first failure, or kSuccess.
Result DescribeEffect(IPackageDescription* package, const Config& config, const EffectValues& values);

} // namespace aax

} // namespace iplug
