// Runs the VST 3 host checks: vst3host_test [gtest options] [--bundle=PATH] [--reference-host=PATH]
// The paths default to the bundle and the stand-in host of the build this program belongs to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "vst3host_support.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    vst3host::Paths& paths = vst3host::GetPaths();
    paths.bundle = TARVIK_VST3_BUNDLE;
    paths.referenceHost = TARVIK_REFERENCE_HOST;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // 9 and 17 are the lengths of "--bundle=" and "--reference-host=", so only the path is
        // kept.
        if (arg.rfind("--bundle=", 0) == 0)
            paths.bundle = arg.substr(9);
        else if (arg.rfind("--reference-host=", 0) == 0)
            paths.referenceHost = arg.substr(17);
        else
        {
            std::fprintf(stderr, "vst3host_test: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    std::error_code error;
    // The process id keeps concurrent runs in separate folders. The error_code overloads mean that
    // failing to create or remove the folder does not throw.
    const auto work = std::filesystem::temp_directory_path() / ("tarvik-vst3host-" + std::to_string(getpid()));
    std::filesystem::create_directories(work, error);
    paths.workFolder = work.string();
    std::printf("bundle: %s\nreference host: %s\n", paths.bundle.c_str(), paths.referenceHost.c_str());

    int result = 0;
    {
        // The JUCE initialiser lives in this block, so hosting is shut down and the logger cleared
        // before it is destroyed, all before the work folder is removed.
        juce::ScopedJuceInitialiser_GUI juce;
        vst3host::InstallAssertionRecorder();
        result = RUN_ALL_TESTS();
        vst3host::ShutdownHosting();
        juce::Logger::setCurrentLogger(nullptr);
    }
    std::filesystem::remove_all(work, error);
    return result;
}
