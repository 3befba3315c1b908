// The built bundle as a host loads it: the shared object's exports, the factory and its one class,
// and an instance that processes audio.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "vst3_support.h"

using namespace vst3test;

namespace
{

// The bundle's directory layout is fixed here; the binary directory comes from the build as a
// string literal, so a different architecture folder or bundle name makes every test fail at the
// exists check in SetUp.
const std::string kBundleBinary = TARVIK_BINARY_DIR "/TarvikSorvelin.vst3/Contents/x86_64-linux/TarvikSorvelin.so";

// SetUp opens the shared object, finds its three exports and calls ModuleEntry; TearDown calls
// ModuleExit before dlclose, because that function lives in the library being closed.
class Bundle : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(kBundleBinary)) << kBundleBinary;
        // RTLD_NOW binds every symbol at load time, so an unresolved reference fails here with
        // dlerror text instead of at some later call.
        handle = dlopen(kBundleBinary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(handle, "GetPluginFactory"));
        moduleEntry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
        moduleExit = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"));
        ASSERT_NE(getFactory, nullptr);
        ASSERT_NE(moduleEntry, nullptr);
        ASSERT_NE(moduleExit, nullptr);
        // ModuleEntry gets the dlopen handle and must succeed before any test asks for the
        // factory.
        ASSERT_TRUE(moduleEntry(handle));
    }
    // A failed ASSERT in SetUp returns early with later pointers still null, so each teardown step
    // checks its own pointer.
    void TearDown() override
    {
        if (moduleExit)
        {
            EXPECT_TRUE(moduleExit());
        }
        if (handle)
            dlclose(handle);
    }

    void* handle = nullptr;
    IPluginFactory* (*getFactory)() = nullptr;
    bool (*moduleEntry)(void*) = nullptr;
    bool (*moduleExit)() = nullptr;
};

TEST_F(Bundle, ExportsOnlyTheEntryPoints)
{
    // Each line of nm -D --defined-only is "address type name".
    FILE* pipe = popen(("nm -D --defined-only " + kBundleBinary).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe))
    {
        char type = 0;
        char name[400] = {};
        unsigned long long address = 0;
        // Lines that do not yield all three fields are skipped. "%399s" keeps the name within
        // name[400]. Symbols of type 'A' (absolute) are left out of the set.
        if (std::sscanf(line, "%llx %c %399s", &address, &type, name) == 3 && type != 'A')
            exported.insert(name);
    }
    // pclose returns the exit status of nm, so a missing or failing nm fails the test here instead
    // of leaving an empty set.
    ASSERT_EQ(pclose(pipe), 0);
    // Comparing whole sets catches both an extra export and a missing one.
    EXPECT_EQ(exported, (std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}));
}

TEST_F(Bundle, FactoryAndClassInformation)
{
    IPluginFactory* factory = getFactory();
    ASSERT_NE(factory, nullptr);
    // The pointers must be equal, and the count is now 2; hence the two releases at the end.
    EXPECT_EQ(getFactory(), factory); // one factory per process; the second call adds a reference

    PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Tarvik");
    EXPECT_EQ(std::string(info.url).rfind("https://", 0), 0u) << info.url;
    EXPECT_NE(std::strchr(info.email, '@'), nullptr) << info.email;
    EXPECT_EQ(info.flags, 16);
    ASSERT_EQ(factory->countClasses(), 1);

    const uint8_t linuxImage[16] = {0xF2, 0xAE, 0xE7, 0x0D, 0x00, 0xDE, 0x4F, 0x4E,
                                    0x54, 0x6B, 0x76, 0x7A, 0x35, 0x4C, 0x61, 0x6F};
    void* obj = nullptr;
    // A successful queryInterface hands back a reference of its own, which the release below gives
    // up.
    ASSERT_EQ(factory->queryInterface(IPluginFactory2_iid, &obj), kResultOk);
    auto* factory2 = static_cast<IPluginFactory2*>(obj);
    PClassInfo2 info2;
    ASSERT_EQ(factory2->getClassInfo2(0, &info2), kResultOk);
    EXPECT_EQ(std::memcmp(info2.cid, linuxImage, 16), 0);
    EXPECT_EQ(info2.cardinality, 0x7FFFFFFF);
    EXPECT_STREQ(info2.category, "Audio Module Class");
    EXPECT_STREQ(info2.name, "TarvikSorvelin");
    EXPECT_EQ(info2.classFlags, 2u);
    EXPECT_STREQ(info2.subCategories, "Fx|Equalizer");
    EXPECT_STREQ(info2.vendor, "");
    EXPECT_STREQ(info2.version, "1.1.2");
    EXPECT_STREQ(info2.sdkVersion, "VST 3.7.12");
    EXPECT_EQ(factory2->getClassInfo2(1, &info2), kInvalidArgument);
    factory2->release();

    ASSERT_EQ(factory->queryInterface(IPluginFactory3_iid, &obj), kResultOk);
    auto* factory3 = static_cast<IPluginFactory3*>(obj);
    PClassInfoW infoW;
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &infoW), kResultOk);
    EXPECT_EQ(std::memcmp(infoW.cid, linuxImage, 16), 0);
    EXPECT_EQ(ToUtf8(infoW.name), "TarvikSorvelin");
    EXPECT_EQ(ToUtf8(infoW.version), "1.1.2");
    EXPECT_EQ(ToUtf8(infoW.sdkVersion), "VST 3.7.12");
    EXPECT_STREQ(infoW.subCategories, "Fx|Equalizer");
    EXPECT_EQ(infoW.classFlags, 2u);
    factory3->release();

    PClassInfo plain;
    ASSERT_EQ(factory->getClassInfo(0, &plain), kResultOk);
    EXPECT_STREQ(plain.name, "TarvikSorvelin");
    // Starting from a non-null pointer shows that a refused createInstance writes nullptr rather
    // than leaving the old value.
    void* none = &plain;
    // The other 13 bytes are zero-initialised.
    const char unknownClass[16] = {1, 2, 3};
    EXPECT_EQ(factory->createInstance(unknownClass, IComponent_iid, &none), kNoInterface);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(factory->createInstance(plain.cid, IPluginFactory_iid, &none), kNoInterface); // not an instance's
    EXPECT_EQ(none, nullptr);

    // The two getFactory calls took two references. The counts 1 and then 0 show that no other
    // call above left one behind.
    EXPECT_EQ(factory->release(), 1u);
    EXPECT_EQ(factory->release(), 0u);
    // The last release ended the factory; the next call makes a new one with the same class.
    IPluginFactory* again = getFactory();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->countClasses(), 1);
    again->release();
}

TEST_F(Bundle, InstancesProcessAudio)
{
    IPluginFactory* factory = getFactory();
    ASSERT_NE(factory, nullptr);
    {
        // The two instances get different rates, block sizes and channel counts, so any shared
        // state between them would show in the outputs.
        Instance a(factory), b(factory);
        ASSERT_NE(a.processor, nullptr);
        ASSERT_NE(a.controller, nullptr);
        ASSERT_NE(b.processor, nullptr);
        ASSERT_TRUE(a.Prepare(48000., 512, 2));
        ASSERT_TRUE(b.Prepare(44100., 64, 1));
        // A new instance learns: its output is its input, sample for sample.
        Block<float> stereo(2, 512);
        Block<float> mono(1, 64);
        for (int i = 0; i < 512; ++i)
        {
            stereo.in[0][static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(0.05 * i));
            stereo.in[1][static_cast<size_t>(i)] = static_cast<float>(0.25 * std::sin(0.07 * i));
            if (i < 64)
                mono.in[0][static_cast<size_t>(i)] = static_cast<float>(0.3 * std::sin(0.03 * i));
        }
        ASSERT_EQ(a.processor->process(stereo.Data(512)), kResultOk);
        ASSERT_EQ(b.processor->process(mono.Data(64)), kResultOk);
        // The comparison is exact, sample by sample, on the float vectors.
        EXPECT_EQ(stereo.out, stereo.in);
        EXPECT_EQ(mono.out, mono.in);
    }
    // Runs only after the inner scope has destroyed both instances, so the factory outlives
    // everything it created.
    factory->release();
}

} // namespace
