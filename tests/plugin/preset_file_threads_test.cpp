// Saves of one preset name at the same moment, or cut short by the saving process being killed:
// the file that stays is always one that a save wrote whole.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <memory>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "IPlugInstance.h"
#include "TarvikSorvelin.h"
#include "data_home.h"
#include "support/file_names.h"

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

} // namespace
