// The plug-in side of the editor's end-to-end tests: one TarvikSorvelin instance in the stand-in
// host, its editor open in the real-browser web view. A test opens the printed address in a
// browser and steers the rest with one command per line on standard input; every command is
// answered with one line of JSON on standard output (the instance's state, below).
//
//   play SECONDS   plays that much of a steady tone mix at full speed
//   learn          plays until the plug-in has learned (status 5), at most 120 s of audio, then 0.1 s
//                  (an analysis that runs two minutes of real time ends it unlearned)
//   state          answers only
//   quit           closes the editor and ends
//
// Between commands the loop plays the user-interface thread: every 10 ms it delivers the page's
// messages, and every 50 ms it ticks the idle timer, as a host's event loop does.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BrowserWebView.h"
#include "HostDriver.h"
#include "IPlugInstance.h"
#include "IPlugWindowMessages.h"
#include "TarvikSorvelin.h"
#include "eqEngine.h"
#include "support/signals.h"

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr int kChannels = 2;

int gHostWindow; // its address stands for the host's window

// What the host hears from the instance: resize requests are granted and kept.
struct HostSide : iplug::IHostCallbacks
{
    std::vector<std::pair<int, int>> resizes;
    std::vector<std::pair<int, double>> edits; // parameter index, normalised value
    int presetChanges = 0;

    void PerformEdit(int paramIdx, double normalizedValue) override { edits.emplace_back(paramIdx, normalizedValue); }

    bool ResizeView(int width, int height) override
    {
        resizes.emplace_back(width, height);
        return true;
    }
    void PresetChanged() override { ++presetChanges; }
};

class Session
{
  public:
    Session()
        : mPlug(iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{})), mHost(*mPlug),
          mTones(kRate, kChannels,
                 {{200.0, 0.1}, {400.0, 0.08}, {800.0, 0.06}, {1600.0, 0.05}, {3200.0, 0.04}, {6400.0, 0.03}}),
          mOut(kChannels, std::vector<double>(kBlock))
    {
        mPlug->SetHostCallbacks(&mHostSide);
        mHost.Setup(kRate, kBlock, kChannels);
        for (auto& channel : mOut)
            mOutPtrs.push_back(channel.data());
    }

    ~Session() { mPlug->CloseEditor(); }

    bool Open()
    {
        if (!mView.IsServing())
            return false;
        mPlug->OpenEditor(mView, &gHostWindow);
        return true;
    }

    std::string URL() const { return mView.URL(); }

    // One turn of the user-interface thread's loop.
    void Turn()
    {
        mView.Pump();
        for (const auto& m : iplug::TakePostedMessages())
            mPosted.push_back(m);
        if (Clock::now() >= mNextTick)
        {
            mHost.TickIdle();
            mNextTick = Clock::now() + 50ms;
        }
    }

    void PlaySeconds(double seconds)
    {
        const auto blocks = static_cast<int64_t>(seconds * kRate / kBlock);
        for (int64_t i = 0; i < blocks; ++i)
            PlayBlock();
    }

    bool Learn()
    {
        const eqEngine& engine = mPlug->GetEngine();
        for (int64_t played = 0; played < 120LL * kRate && engine.status() != kStatusDone; played += kBlock)
        {
            PlayBlock();
            // The analysis runs on a thread of its own; the host keeps its loop going meanwhile,
            // for two minutes at most (then the answer says the plug-in has not learned).
            const auto giveUp = Clock::now() + 120s;
            while (engine.isAnalysisRunning())
            {
                if (Clock::now() > giveUp)
                    return false;
                Turn();
                std::this_thread::sleep_for(1ms);
            }
        }
        // The host plays on; the next blocks let the editor show the end of the analysis.
        PlaySeconds(0.1);
        return engine.status() == kStatusDone;
    }

    nlohmann::json State() const
    {
        const eqEngine& engine = mPlug->GetEngine();
        nlohmann::json state;
        state["status"] = engine.status();
        state["learning"] = engine.isLearning();
        state["analysisRunning"] = engine.isAnalysisRunning();
        for (int band = 0; band < 6; ++band)
        {
            state["levels"].push_back(engine.level(band));
            state["gains"].push_back(engine.appliedGain(band));
        }
        for (int i = 0; i < mPlug->NParams(); ++i)
            state["params"].push_back(mPlug->GetParam(i)->Value());
        state["editorOpen"] = mPlug->IsEditorOpen();
        state["viewWidth"] = mPlug->GetViewWidth();
        state["viewHeight"] = mPlug->GetViewHeight();
        state["resizes"] = mHostSide.resizes;
        state["edits"] = mHostSide.edits;
        state["presetChanges"] = mHostSide.presetChanges;
        state["keyDowns"] = nlohmann::json::array();
        for (const auto& m : mPosted)
            if (m.message == iplug::kWmKeyDown)
                state["keyDowns"].push_back({{"window", m.window == &gHostWindow ? "host"
                                                        : m.window               ? "other"
                                                                                 : "thread"},
                                             {"key", m.wParam},
                                             {"lParam", m.lParam}});
        state["refused"] = mView.RefusedRequests();
        state["pageConnections"] = mView.PageConnections();
        return state;
    }

  private:
    void PlayBlock()
    {
        auto& in = mTones.next(kBlock);
        std::vector<const double*> inPtrs;
        for (auto& channel : in)
            inPtrs.push_back(channel.data());
        mHost.PlayBlock(inPtrs.data(), mOutPtrs.data(), kBlock);
        Turn();
    }

    iplug::BrowserWebView mView;
    std::unique_ptr<TarvikSorvelin> mPlug;
    HostSide mHostSide;
    iplug::HostDriver mHost;
    testkit::ToneSource mTones;
    std::vector<std::vector<double>> mOut;
    std::vector<double*> mOutPtrs;
    std::vector<iplug::PostedMessage> mPosted;
    Clock::time_point mNextTick = Clock::now();
};

void Reply(const nlohmann::json& j) { std::cout << j.dump() << std::endl; }

} // namespace

int main()
{
    Session session;
    if (!session.Open())
    {
        std::fprintf(stderr, "editor_e2e_driver: no loopback port to serve on\n");
        return 1;
    }
    Reply({{"url", session.URL()}});

    std::string pending;
    for (;;)
    {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, 10) > 0)
        {
            char buffer[4096];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
            if (n <= 0)
                return 0;
            pending.append(buffer, static_cast<size_t>(n));
        }
        session.Turn();
        for (size_t end; (end = pending.find('\n')) != std::string::npos;)
        {
            std::istringstream line(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::string command;
            line >> command;
            nlohmann::json extra = nlohmann::json::object();
            if (command == "play")
            {
                double seconds = 0.;
                line >> seconds;
                session.PlaySeconds(seconds);
            }
            else if (command == "learn")
                extra["learned"] = session.Learn();
            else if (command == "quit")
                return 0;
            else if (command != "state")
                extra["error"] = "unknown command " + command;
            nlohmann::json state = session.State();
            state.update(extra);
            Reply(state);
        }
    }
}
