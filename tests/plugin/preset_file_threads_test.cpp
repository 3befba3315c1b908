// Saves of one preset name at the same moment, or cut short by the saving process being killed:
// the file that stays is always one that a save wrote whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <memory>
#include <set>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "IPlugInstance.h"
#include "TarvikSorvelin.h"
#include "data_home.h"
#include "support/file_names.h"
#include "support/process_place.h"

namespace
{

namespace fs = std::filesystem;

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PresetFileThreads, ConcurrentSavesOfOneNameLeaveOneWriterFileWhole)
{
    constexpr int kWriters = 4;
    constexpr int kTrials = 50;
    TempDataHome home;
    const fs::path folder = home.root() / "presets";
    fs::create_directory(folder);
    const fs::path path = folder / "Shared.fxp";

    // Each instance holds its own "EQ Amount", so each writes its own bytes.
    std::vector<std::unique_ptr<TarvikSorvelin>> plugs;
    std::set<std::string> written;
    for (int i = 0; i < kWriters; ++i)
    {
        plugs.push_back(iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{}));
        plugs.back()->GetParam(kParamEqAmount)->Set(10.0 * (i + 1));
        iplug::IByteChunk file;
        ASSERT_TRUE(plugs.back()->MakePresetFXP(file));
        written.emplace(reinterpret_cast<const char*>(file.GetData()), static_cast<size_t>(file.Size()));
    }
    ASSERT_EQ(written.size(), static_cast<size_t>(kWriters));

    for (int trial = 0; trial < kTrials; ++trial)
    {
        std::latch start(kWriters);
        std::vector<std::thread> writers;
        std::vector<char> saved(kWriters, false);
        for (int i = 0; i < kWriters; ++i)
            writers.emplace_back([&, i] {
                start.arrive_and_wait();
                saved[i] = plugs[i]->SavePresetAsFXP(path.c_str());
            });
        for (auto& writer : writers)
            writer.join();
        for (int i = 0; i < kWriters; ++i)
            EXPECT_TRUE(saved[i]) << "trial " << trial << ", writer " << i;
        EXPECT_EQ(written.count(contents(path)), 1u) << "trial " << trial << ": a mixed or partial file";
        EXPECT_EQ(testkit::FileNames(folder), std::vector<std::string>{"Shared.fxp"}) << "trial " << trial;
    }
}

// A process saving two states in turn is killed at varying moments: the preset left is one of the
// two, whole, every time.
TEST(PresetFileThreads, ASaveCutShortByAKillLeavesAWholeFile)
{
    constexpr int kTrials = 20;
    TempDataHome home;
    const fs::path folder = home.root() / "presets";
    fs::create_directory(folder);
    const fs::path path = folder / "Warm.fxp";
    auto plug = iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{});
    std::set<std::string> written;
    for (double amount : {25.0, 75.0})
    {
        plug->GetParam(kParamEqAmount)->Set(amount);
        ASSERT_TRUE(plug->SavePresetAsFXP(path.c_str()));
        written.insert(contents(path));
    }
    ASSERT_EQ(written.size(), 2u);

    for (int trial = 0; trial < kTrials; ++trial)
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            for (int i = 0;; ++i)
            {
                plug->GetParam(kParamEqAmount)->Set(i % 2 ? 25.0 : 75.0);
                plug->SavePresetAsFXP(path.c_str());
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500 * trial));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(written.count(contents(path)), 1u) << "trial " << trial << ": a damaged preset";
    }
}

// Saves killed outright leave their hidden temporary files in the folder, as nothing of theirs
// runs to remove them. The next save into the folder removes those of processes that no longer
// run, and nothing else: the files of a process that still runs (its save may be under way) and
// names of other forms stay.
TEST(PresetFileThreads, TheNextSaveRemovesTheFilesOfSavesKilledOutright)
{
    constexpr int kKills = 50;
    TempDataHome home;
    const fs::path folder = home.root() / "presets";
    fs::create_directory(folder);
    const fs::path path = folder / "Warm.fxp";
    auto plug = iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{});
    const auto temporaries = [&] {
        std::vector<std::string> names;
        for (const std::string& name : testkit::FileNames(folder))
            if (name.starts_with(".tmp-"))
                names.push_back(name);
        return names;
    };

    // Processes killed while they save in a loop, as often as they let a file behind.
    size_t killedSaves = 0;
    for (int trial = 0; trial < kKills; ++trial)
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            for (;;)
                plug->SavePresetAsFXP(path.c_str());
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (trial % 10)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        killedSaves = temporaries().size();
    }
    // One such file made sure of: a process that has ended (and been waited for) runs no more.
    const std::string place = testkit::ProcessPlace();
    ASSERT_FALSE(place.empty()) << "no boot id or process-id namespace to read";
    const std::string here = ".tmp-" + place + "-"; // the names of this machine's and namespace's saves
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    std::ofstream(folder / (here + std::to_string(ended) + "-3")) << "cut short";

    // A process that runs until the pipe closes: its file is a save under way.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t running = fork();
    ASSERT_GE(running, 0);
    if (running == 0)
    {
        close(pipeFds[1]);
        char byte;
        while (read(pipeFds[0], &byte, 1) > 0)
            ;
        _exit(0);
    }
    close(pipeFds[0]);
    const std::vector<std::string> kept = {
        here + std::to_string(running) + "-0",       // a running process's save
        here + std::to_string(getpid()) + "-999999", // this process's
        ".tmp-" + std::to_string(ended),             // other forms
        ".tmp-" + std::to_string(ended) + "-x",
        ".tmp-x-1",
        "tmp-" + std::to_string(ended) + "-1",
    };
    for (const std::string& name : kept)
        std::ofstream(folder / name) << "kept";
    ASSERT_GT(temporaries().size(), killedSaves);

    plug->GetParam(kParamEqAmount)->Set(40.0);
    iplug::IByteChunk expected;
    ASSERT_TRUE(plug->MakePresetFXP(expected));
    ASSERT_TRUE(plug->SavePresetAsFXP(path.c_str()));
    EXPECT_EQ(contents(path),
              std::string(reinterpret_cast<const char*>(expected.GetData()), static_cast<size_t>(expected.Size())));
    std::vector<std::string> left = kept;
    left.push_back("Warm.fxp");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(testkit::FileNames(folder), left) << killedSaves << " files of killed saves before";
    for (const std::string& name : kept)
        EXPECT_EQ(contents(folder / name), "kept") << name;

    close(pipeFds[1]);
    ASSERT_EQ(waitpid(running, nullptr, 0), running);
}

} // namespace
