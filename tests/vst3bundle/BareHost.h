#pragma once

// The host application object that the bundle's programs hand to a component's initialize: it
// names itself and makes nothing. Header only, on the VST 3 interfaces alone, so that the programs
// that load a bundle as a workstation does link none of the project's code.

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/vst/ivsthostapplication.h"

class BareHost : public Steinberg::Vst::IHostApplication
{
  public:
    // name: ASCII, at most 127 characters.
    explicit BareHost(const char* name) : mName(name) {}

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        using namespace Steinberg;
        if (FUnknownPrivate::iidEqual(iid, Vst::IHostApplication_iid) || FUnknownPrivate::iidEqual(iid, FUnknown_iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override
    {
        int i = 0;
        for (; mName[i] != '\0' && i < 127; ++i)
            name[i] = static_cast<Steinberg::Vst::TChar>(mName[i]);
        name[i] = 0;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID, Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNotImplemented;
    }

  private:
    const char* mName;
};
