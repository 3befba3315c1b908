#pragma once

#include <array>
#include <cstdint>

#include "pluginterfaces/base/ipluginbase.h"

// The VST 3 registration of the plug-in: its one class in the module's factory.

// The class identifier's four words: 0xF2AEE70D, 0x00DE4F4E, then the manufacturer id 'Tkvz' and
// the unique id '5Lao'.
inline constexpr std::array<uint32_t, 4> kTarvikSorvelinClassWords{0xF2AEE70D, 0x00DE4F4E, 0x546B767A, 0x354C616F};

// The class identifier's 16 bytes as this platform stores them.
std::array<uint8_t, 16> TarvikSorvelinClassUID();

// The module's exports (what a Linux host looks up after loading the bundle's shared object).
extern "C" {
// The process's one factory, made on the first call; every call adds one reference.
SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();
// The host loaded (ModuleEntry) or is about to unload (ModuleExit) the module.
SMTG_EXPORT_SYMBOL bool ModuleEntry(void* sharedLibraryHandle);
SMTG_EXPORT_SYMBOL bool ModuleExit();
}
