#pragma once

namespace iplug
{

// The fixed configuration a plug-in hands the framework, in the framework's field order.
struct Config
{
    int nParams = 0;
    int nPresets = 0;
    const char* channelIOStr = ""; // supported channel layouts, e.g. "1-1 2-2"
    const char* pluginName = "";
    const char* productName = "";
    const char* mfrName = "";
    int vendorVersion = 0; // major in bits 16-31, minor in bits 8-15, patch in bits 0-7
    int uniqueID = 0;
    int mfrID = 0;
    int latency = 0; // samples
    bool plugDoesMidiIn = false;
    bool plugDoesMidiOut = false;
    bool plugDoesMPE = false;
    bool plugDoesChunks = false; // the state hooks carry the whole state
    int plugType = 0;            // 0 effect, 1 instrument
    bool plugHasUI = false;
    int plugWidth = 0;
    int plugHeight = 0;
    int plugMinWidth = 0;
    int plugMaxWidth = 0;
    int plugMinHeight = 0;
    int plugMaxHeight = 0;
    bool plugHostResize = false;
    const char* bundleID = "";
    const char* appGroupID = "";
};

// What the plug-in format passes to a new instance. The VST3 format passes nothing of its own.
struct InstanceInfo
{};

} // namespace iplug
