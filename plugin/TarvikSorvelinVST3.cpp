#include "TarvikSorvelinVST3.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"

#include "IPlugInstance.h"
#include "IPlugVST3Factory.h"
#include "TarvikSorvelin.h"
#include "config.h"

using namespace Steinberg;

namespace
{

// The factory's create function: one instance, returned as its audio processor.
FUnknown* CreateTarvikSorvelin(void*)
{
    try
    {
        return static_cast<Vst::IAudioProcessor*>(iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{}).release());
    }
    catch (...)
    {
        return nullptr;
    }
}

iplug::VST3Factory* MakeFactory()
{
    auto* factory =
        new iplug::VST3Factory(PFactoryInfo(PLUG_MFR, PLUG_URL_STR, PLUG_EMAIL_STR, PFactoryInfo::kUnicode));
    // Filled once per process.
    static const PClassInfo2 classInfo(reinterpret_cast<const char*>(TarvikSorvelinClassUID().data()),
                                       PClassInfo::kManyInstances, kVstAudioEffectClass, PLUG_NAME,
                                       Vst::kSimpleModeSupported, "Fx|Equalizer", "", PLUG_VERSION_STR, "VST 3.7.12");
    factory->RegisterClass(classInfo, CreateTarvikSorvelin);
    return factory;
}

} // namespace

std::array<uint8_t, 16> TarvikSorvelinClassUID()
{
    const auto& w = kTarvikSorvelinClassWords;
    return iplug::MakeVST3ClassUID(w[0], w[1], w[2], w[3]);
}

extern "C" {
SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    try
    {
        return iplug::GetOrMakeVST3Factory(MakeFactory);
    }
    catch (...)
    {
        return nullptr;
    }
}

SMTG_EXPORT_SYMBOL bool ModuleEntry(void*) { return true; }

SMTG_EXPORT_SYMBOL bool ModuleExit() { return true; }
}

#if TARVIK_STATIC_CXX_RUNTIME
// The module carries its own copy of the C++ runtime, which reserves about 70 KiB for exceptions
// thrown when memory runs out and never gives it back, so every load and unload of the module by a
// host would lose it. The runtime's release function (the one memory checkers call at exit) frees
// it when the module is unloaded; this object is built before and destroyed after every other
// static object of the module.
namespace __gnu_cxx
{
void __freeres() noexcept;
}

namespace
{
struct ReleaseRuntimeReserve
{
    ReleaseRuntimeReserve() = default;
    ReleaseRuntimeReserve(const ReleaseRuntimeReserve&) = delete;
    ReleaseRuntimeReserve& operator=(const ReleaseRuntimeReserve&) = delete;
    ~ReleaseRuntimeReserve() { __gnu_cxx::__freeres(); }
};
__attribute__((init_priority(101))) ReleaseRuntimeReserve releaseRuntimeReserve;
} // namespace
#endif
