// Loads a VST 3 bundle as a workstation does and has it process one block:
//   vst3bundle_load BUNDLE
// The module's entry points, its factory, one instance playing one stereo block. Every shared
// object that loading the plug-in brings into the process must lie inside the bundle or belong to
// the C library. Exit status 0: all of that held; 1: a check failed (the reason on stderr);
// 2: a bad command line.
//
// Built without sanitisers, like a workstation: it loads release bundles only.

#include <dlfcn.h>
#include <link.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "BareHost.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/vstspeaker.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

namespace fs = std::filesystem;

// What a plug-in may take from the system: the C library and its parts.
const std::set<std::string> kSystemLibraries = {"libc.so.6",  "libm.so.6",       "ld-linux-x86-64.so.2",
                                                "libdl.so.2", "libpthread.so.0", "librt.so.1"};

// Collects the names of all objects loaded in the process through dl_iterate_phdr. Entries with no
// name, such as the main executable, are skipped, and returning 0 keeps the iteration going.
std::set<std::string> LoadedObjects()
{
    std::set<std::string> paths;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<std::set<std::string>*>(out)->insert(info->dlpi_name);
            return 0;
        },
        &paths);
    return paths;
}

bool Inside(const fs::path& path, const fs::path& folder)
{
    // weakly_canonical resolves the path so it can be compared with the canonical bundle path. For
    // a bundle /p/X.vst3, the path /p/X.vst3/Contents/a.so gives Contents/a.so and is inside,
    // while /usr/lib/libc.so.6 gives ../../usr/lib/libc.so.6 and is outside. An empty result means
    // no relative path exists.
    const fs::path relative = fs::weakly_canonical(path).lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

int Fail(const std::string& reason)
{
    std::fprintf(stderr, "vst3bundle_load: %s\n", reason.c_str());
    return 1;
}

// One instance made by the factory plays one stereo block; a new instance is still learning, so
// its output must be its input.
int PlayOneBlock(IPluginFactory& factory)
{
    PClassInfo info;
    // Exactly one class is required, and that class is the one instantiated.
    if (factory.countClasses() != 1 || factory.getClassInfo(0, &info) != kResultOk)
        return Fail("the factory does not describe one class");
    void* obj = nullptr;
    if (factory.createInstance(info.cid, IComponent_iid, &obj) != kResultOk || !obj)
        return Fail("the factory made no instance");
    auto* component = static_cast<IComponent*>(obj);
    BareHost host("Bundle Loader");
    IAudioProcessor* processor = nullptr;
    // Each failure is stored in result and the clean-up below still runs, so once created the
    // component is always terminated and released.
    int result = 0;
    if (component->initialize(&host) != kResultOk)
        result = Fail("the instance refused to initialise");
    else if (component->queryInterface(IAudioProcessor_iid, &obj) != kResultOk || !obj)
        result = Fail("the instance has no audio processor");
    else
    {
        processor = static_cast<IAudioProcessor*>(obj);
        constexpr int32 kFrames = 512;
        SpeakerArrangement stereo = SpeakerArr::kStereo;
        ProcessSetup setup{kRealtime, kSample32, kFrames, 48000.};
        if (processor->setBusArrangements(&stereo, 1, &stereo, 1) != kResultTrue ||
            processor->setupProcessing(setup) != kResultOk || component->setActive(true) != kResultOk ||
            processor->setProcessing(true) != kResultOk)
            result = Fail("the instance refused stereo at 48 kHz");
        else
        {
            std::vector<float> in[2], out[2];
            float* inPtrs[2];
            float* outPtrs[2];
            for (int c = 0; c < 2; ++c)
            {
                in[c].resize(kFrames);
                out[c].assign(kFrames, 0.f);
                for (int i = 0; i < kFrames; ++i)
                    in[c][static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(0.05 * (c + 1) * i));
                inPtrs[c] = in[c].data();
                outPtrs[c] = out[c].data();
            }
            AudioBusBuffers inBus{}, outBus{};
            inBus.numChannels = outBus.numChannels = 2;
            inBus.channelBuffers32 = inPtrs;
            outBus.channelBuffers32 = outPtrs;
            ProcessContext context{};
            context.state = ProcessContext::kPlaying;
            context.sampleRate = 48000.;
            ProcessData data{};
            data.processMode = kRealtime;
            data.symbolicSampleSize = kSample32;
            data.numSamples = kFrames;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &inBus;
            data.outputs = &outBus;
            data.processContext = &context;
            // No parameter changes are passed, so this block carries no Reset.
            if (processor->process(data) != kResultOk)
                result = Fail("process() failed");
            else if (out[0] != in[0] || out[1] != in[1])
                result = Fail("a learning instance's output is not its input");
            processor->setProcessing(false);
            component->setActive(false);
        }
        processor->release();
    }
    component->terminate();
    component->release();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: vst3bundle_load BUNDLE\n");
        return 2;
    }
    std::error_code error;
    // canonical resolves the bundle path, which Inside needs for its comparison; a path that does
    // not exist fails here with status 1.
    const fs::path bundle = fs::canonical(argv[1], error);
    if (error)
        return Fail(std::string(argv[1]) + ": " + error.message());
    const fs::path binary = bundle / "Contents" / TARVIK_VST3_BINARY_FOLDER / (bundle.stem().string() + ".so");

    // The snapshot taken before dlopen lets the loop below judge only what loading the bundle
    // added, its dependencies included.
    const std::set<std::string> before = LoadedObjects();
    void* module = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return Fail(std::string("dlopen: ") + dlerror());
    int result = 0;
    for (const std::string& path : LoadedObjects())
    {
        if (before.count(path))
            continue;
        const bool fromBundle = Inside(path, bundle);
        std::printf("loaded %s (%s)\n", path.c_str(), fromBundle ? "from the bundle" : "from the system");
        // A system library is recognised by its file name alone, wherever it lies.
        if (!fromBundle && !kSystemLibraries.count(fs::path(path).filename().string()))
            result = Fail(path + " comes from outside the bundle");
    }

    using GetFactoryFunction = IPluginFactory* (*)();
    using EntryFunction = bool (*)(void*);
    using ExitFunction = bool (*)();
    auto getFactory = reinterpret_cast<GetFactoryFunction>(dlsym(module, "GetPluginFactory"));
    auto moduleEntry = reinterpret_cast<EntryFunction>(dlsym(module, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<ExitFunction>(dlsym(module, "ModuleExit"));
    // A failed library check does not stop these checks; result only records that some check
    // failed.
    if (!getFactory || !moduleEntry || !moduleExit)
        result = Fail("an entry point is missing");
    else if (!moduleEntry(module))
        result = Fail("ModuleEntry failed");
    else
    {
        IPluginFactory* factory = getFactory();
        if (!factory)
            result = Fail("GetPluginFactory returned no factory");
        else
        {
            if (PlayOneBlock(*factory) != 0)
                result = 1;
            factory->release();
        }
        // ModuleExit runs only after a successful ModuleEntry, and after the factory has been
        // released.
        if (!moduleExit())
            result = Fail("ModuleExit failed");
    }
    dlclose(module);
    if (result == 0)
        std::printf("%s: loaded, made an instance and processed a block\n", bundle.c_str());
    return result;
}
