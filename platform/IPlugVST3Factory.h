#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"

namespace iplug
{

// The 16 bytes of a VST 3 class identifier made of four 32-bit words. In the COM-compatible form
// (Windows) the first word is little-endian, the second is its high 16-bit half then its low
// half, each little-endian, and the last two words are big-endian; in the other form (Linux,
// macOS) all four words are big-endian.
std::array<uint8_t, 16> MakeVST3ClassUID(uint32_t l1, uint32_t l2, uint32_t l3, uint32_t l4, bool comCompatible);
// The form of the platform this is built for.
std::array<uint8_t, 16> MakeVST3ClassUID(uint32_t l1, uint32_t l2, uint32_t l3, uint32_t l4);

// A VST 3 plug-in factory: the vendor's information and the classes registered with it, each
// with the function that creates an instance. Every call may come from any host thread; classes
// are registered before the factory is handed out.
class VST3Factory : public Steinberg::IPluginFactory3
{
  public:
    // Creates one instance, holding one reference, or returns nullptr when it cannot.
    using CreateFunction = Steinberg::FUnknown* (*)(void* context);

    explicit VST3Factory(const Steinberg::PFactoryInfo& info);
    virtual ~VST3Factory();
    VST3Factory(const VST3Factory&) = delete;
    VST3Factory& operator=(const VST3Factory&) = delete;

    void RegisterClass(const Steinberg::PClassInfo2& info, CreateFunction create);

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    // The last release deletes the factory (and GetOrMakeVST3Factory then makes a new one).
    Steinberg::uint32 PLUGIN_API release() override;

    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) override;
    Steinberg::int32 PLUGIN_API countClasses() override;
    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) override;
    Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) override;
    Steinberg::tresult PLUGIN_API getClassInfoUnicode(Steinberg::int32 index, Steinberg::PClassInfoW* info) override;
    // Creates an instance of class cid and returns its interface iid (the instance goes again
    // when it has no such interface).
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid, Steinberg::FIDString iid,
                                                 void** obj) override;
    Steinberg::tresult PLUGIN_API setHostContext(Steinberg::FUnknown* context) override;

  private:
    struct Class
    {
        Steinberg::PClassInfo2 info;
        CreateFunction create;
    };

    std::atomic<Steinberg::int32> mRefCount{1};
    Steinberg::PFactoryInfo mInfo;
    std::vector<Class> mClasses;
};

// The process's one factory: the first call makes it with make (which registers its classes), every
// later call adds one reference to it and returns it. Thread-safe.
Steinberg::IPluginFactory* GetOrMakeVST3Factory(VST3Factory* (*make)());

} // namespace iplug
