/*
 * Parses the configured channel layouts once, at construction, and answers every layout query from
 * that list. The default audio callback copies inputs to outputs according to the connected
 * channel counts, which the format wrapper sets. The host name is stored as given and is also
 * classified by a case-insensitive search.
 */
#include "IPlugProcessor.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace iplug
{

std::vector<IPlugProcessor::IOConfig> ParseChannelIO(const char* text)
{
    std::vector<IPlugProcessor::IOConfig> configs;
    std::istringstream tokens(text ? text : "");
    std::string token;
    while (tokens >> token)
    {
        int nIn = -1;
        int nOut = -1;
        char dash = 0;
        std::istringstream fields(token);
        // Accepts a token only when it is exactly in-dash-out. "2-2" passes; "2-2x" fails the EOF
        // check, "2:2" fails the dash test and "-1-1" fails the sign test. A rejected token is
        // skipped and parsing continues.
        if (fields >> nIn >> dash >> nOut && dash == '-' && nIn >= 0 && nOut >= 0 && fields.peek() == EOF)
            configs.push_back({nIn, nOut});
    }
    return configs;
}

IPlugProcessor::IPlugProcessor(const Config& config) : mIOConfigs(ParseChannelIO(config.channelIOStr))
{
    SetLatency(config.latency);
}

void IPlugProcessor::ProcessBlock(sample** inputs, sample** outputs, int nFrames)
{
    // Only channels present on both sides are copied: with 1 input and 2 outputs, output 0 gets
    // the input and output 1 is zeroed.
    const int nPass = std::min(mInChansConnected, mOutChansConnected);
    for (int c = 0; c < nPass; ++c)
        std::copy_n(inputs[c], nFrames, outputs[c]);
    for (int c = nPass; c < mOutChansConnected; ++c)
        std::fill_n(outputs[c], nFrames, 0.);
}

void IPlugProcessor::OnReset() {}

void IPlugProcessor::OnProcessingRestart() {}

bool IPlugProcessor::LegalIO(int nIn, int nOut) const
{
    return std::any_of(mIOConfigs.begin(), mIOConfigs.end(),
                       [&](const IOConfig& io) { return io.nIn == nIn && io.nOut == nOut; });
}

int IPlugProcessor::MaxNInChannels() const
{
    // Starts at 0, so an empty layout list reports no channels.
    int maxIn = 0;
    for (const IOConfig& io : mIOConfigs)
        maxIn = std::max(maxIn, io.nIn);
    return maxIn;
}

int IPlugProcessor::MaxNOutChannels() const
{
    int maxOut = 0;
    for (const IOConfig& io : mIOConfigs)
        maxOut = std::max(maxOut, io.nOut);
    return maxOut;
}

void IPlugProcessor::SetChannelConnections(int nIn, int nOut)
{
    mInChansConnected = nIn;
    mOutChansConnected = nOut;
}

void IPlugProcessor::SetHost(const std::string& hostName)
{
    mHostName = hostName;
    std::string lower = hostName;
    // tolower is given an unsigned char value, so bytes above 127 reach it without sign extension.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    mHost = lower.find("logic") != std::string::npos ? kHostLogic : kHostUnknown;
}

} // namespace iplug
