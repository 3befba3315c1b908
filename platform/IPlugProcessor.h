#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "IPlugConfig.h"
#include "IPlugConstants.h"

namespace iplug
{

// The processing side of a plug-in: the hooks the framework calls with audio, and the processing
// context (sample rate, block size, channel connections, transport, host) the plug-in reads there.
// The context is written by the format wrapper, never while a block is being processed.
class IPlugProcessor
{
  public:
    // A supported channel layout: nIn inputs to nOut outputs.
    struct IOConfig
    {
        int nIn;
        int nOut;
    };

    explicit IPlugProcessor(const Config& config);
    virtual ~IPlugProcessor() = default;
    IPlugProcessor(const IPlugProcessor&) = delete;
    IPlugProcessor& operator=(const IPlugProcessor&) = delete;

    // Audio-block callback (audio thread): per-channel input and output arrays, nFrames each.
    // The inputs are the framework's own buffers, which the plug-in may change. Default: the inputs
    // pass to the outputs, extra outputs are silent.
    virtual void ProcessBlock(sample** inputs, sample** outputs, int nFrames);
    // Processing-reset callback: the host has set up processing (sample rate and maximum block
    // size known). Runs on the thread that sets up processing, never during a block.
    virtual void OnReset();
    // Processing-restart callback: the host starts processing again (activation, or processing
    // switched on), so what plays next does not follow what played before. Runs on the thread the
    // host calls from, which may be the audio thread, never during a block: allocates nothing.
    virtual void OnProcessingRestart();

    double GetSampleRate() const { return mSampleRate; }
    // The maximum block size the host set up.
    int GetBlockSize() const { return mBlockSize; }
    int NInChansConnected() const { return mInChansConnected; }
    int NOutChansConnected() const { return mOutChansConnected; }
    bool GetTransportIsRunning() const { return mTransportIsRunning; }
    // The host renders offline (a bounce, faster or slower than real time, no real-time deadline).
    bool GetRenderingOffline() const { return mRenderingOffline; }
    EHost GetHost() const { return mHost; }
    const std::string& GetHostName() const { return mHostName; }

    // Tail and latency in samples, reported to the host (written on the processing threads, read
    // by the host on any thread).
    void SetTailSize(int samples) { mTailSize.store(samples, std::memory_order_relaxed); }
    int GetTailSize() const { return mTailSize.load(std::memory_order_relaxed); }
    void SetLatency(int samples) { mLatency.store(samples, std::memory_order_relaxed); }
    int GetLatency() const { return mLatency.load(std::memory_order_relaxed); }

    // The layouts of the configured channel I/O text ("1-1 2-2": one to one, two to two).
    const std::vector<IOConfig>& GetIOConfigs() const { return mIOConfigs; }
    bool LegalIO(int nIn, int nOut) const;
    int MaxNInChannels() const;
    int MaxNOutChannels() const;

  protected:
    // The format wrapper keeps the context.
    void SetSampleRate(double sampleRate) { mSampleRate = sampleRate; }
    void SetBlockSize(int blockSize) { mBlockSize = blockSize; }
    void SetChannelConnections(int nIn, int nOut);
    void SetTransportIsRunning(bool running) { mTransportIsRunning = running; }
    void SetRenderingOffline(bool offline) { mRenderingOffline = offline; }
    // Identifies the host from its name (one whose name contains "logic", in any case, is Logic).
    void SetHost(const std::string& hostName);

  private:
    std::vector<IOConfig> mIOConfigs;
    double mSampleRate = 0.;
    int mBlockSize = 0;
    int mInChansConnected = 0;
    int mOutChansConnected = 0;
    bool mTransportIsRunning = false;
    bool mRenderingOffline = false;
    EHost mHost = kHostUnknown;
    std::string mHostName;
    std::atomic<int> mTailSize{0};
    std::atomic<int> mLatency{0};
};

// The layouts of a channel I/O text, in order: "1-1 2-2" -> {1, 1}, {2, 2}; a token that is not
// "<in>-<out>" with two non-negative counts is skipped.
std::vector<IPlugProcessor::IOConfig> ParseChannelIO(const char* text);

} // namespace iplug
