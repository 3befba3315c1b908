/*
 * Builds the VST 3 plug-in factory a host asks for vendor details, the registered classes and new
 * instances, plus the 16-byte class identifiers those classes carry. GetOrMakeVST3Factory hands
 * out one process-wide factory under a mutex that release also takes. A factory whose count
 * reaches zero therefore clears the shared pointer before it is deleted, and the next call makes a
 * fresh one. The class list has no lock, so every class must be registered inside make, before the
 * pointer is published.
 */
#include "IPlugVST3Factory.h"

#include <cstring>
#include <mutex>

using namespace Steinberg;

namespace iplug
{

namespace
{

// A function-local static, so the mutex exists before its first use, whatever order other files'
// statics are initialised in.
std::mutex& FactoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Holds no reference of its own: the reference make returns goes to the first caller, and each
// later caller gets one added.
VST3Factory* gFactory = nullptr; // guarded by FactoryMutex

// The class strings are ASCII; the Unicode form widens each character.
template <size_t N> void Widen(char16 (&to)[N], const char8* from)
{
    size_t i = 0;
    // Stops at N-1 characters and always writes the terminating zero, so a longer string is cut:
    // with N 64 the first 63 characters are kept.
    for (; i + 1 < N && from[i] != 0; ++i)
        to[i] = static_cast<char16>(static_cast<unsigned char>(from[i]));
    to[i] = 0;
}

} // namespace

std::array<uint8_t, 16> MakeVST3ClassUID(uint32_t l1, uint32_t l2, uint32_t l3, uint32_t l4, bool comCompatible)
{
    // Picks out the 8 bits of word starting at bit shift.
    const auto byte = [](uint32_t word, int shift) { return static_cast<uint8_t>((word >> shift) & 0xFF); };
    // With l1 0x11223344 the COM form starts 44 33 22 11 and the other form 11 22 33 44; l2
    // 0x55667788 gives 66 55 88 77 in the COM form.
    if (comCompatible)
        return {byte(l1, 0),  byte(l1, 8),  byte(l1, 16), byte(l1, 24), byte(l2, 16), byte(l2, 24),
                byte(l2, 0),  byte(l2, 8),  byte(l3, 24), byte(l3, 16), byte(l3, 8),  byte(l3, 0),
                byte(l4, 24), byte(l4, 16), byte(l4, 8),  byte(l4, 0)};
    return {byte(l1, 24), byte(l1, 16), byte(l1, 8), byte(l1, 0), byte(l2, 24), byte(l2, 16), byte(l2, 8), byte(l2, 0),
            byte(l3, 24), byte(l3, 16), byte(l3, 8), byte(l3, 0), byte(l4, 24), byte(l4, 16), byte(l4, 8), byte(l4, 0)};
}

std::array<uint8_t, 16> MakeVST3ClassUID(uint32_t l1, uint32_t l2, uint32_t l3, uint32_t l4)
{
    // The form follows the build's COM_COMPATIBLE setting.
    return MakeVST3ClassUID(l1, l2, l3, l4, COM_COMPATIBLE != 0);
}

VST3Factory::VST3Factory(const PFactoryInfo& info) : mInfo(info) {}

VST3Factory::~VST3Factory() = default;

// Takes no lock, so every registration must happen before the factory reaches other threads.
void VST3Factory::RegisterClass(const PClassInfo2& info, CreateFunction create) { mClasses.push_back({info, create}); }

tresult PLUGIN_API VST3Factory::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    // Every factory interface version gets the same IPluginFactory3 pointer, since IPluginFactory3
    // derives from IPluginFactory2 and IPluginFactory.
    if (FUnknownPrivate::iidEqual(iid, FUnknown_iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory_iid) ||
        FUnknownPrivate::iidEqual(iid, IPluginFactory2_iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory3_iid))
    {
        // The returned pointer carries its own reference, which the caller must release.
        addRef();
        *obj = static_cast<IPluginFactory3*>(this);
        return kResultOk;
    }
    return kNoInterface;
}

uint32 PLUGIN_API VST3Factory::addRef() { return static_cast<uint32>(++mRefCount); }

uint32 PLUGIN_API VST3Factory::release()
{
    // The lock makes the drop to zero and the clearing of gFactory one step for
    // GetOrMakeVST3Factory, which could otherwise add a reference to a factory being deleted.
    std::lock_guard<std::mutex> lock(FactoryMutex());
    const int32 left = --mRefCount;
    if (left == 0)
    {
        // Compared, not cleared outright, because a factory made outside GetOrMakeVST3Factory is
        // not the shared one.
        if (gFactory == this)
            gFactory = nullptr;
        delete this;
    }
    // Returns the local copy; after delete this, no member may be read.
    return static_cast<uint32>(left);
}

tresult PLUGIN_API VST3Factory::getFactoryInfo(PFactoryInfo* info)
{
    if (!info)
        return kInvalidArgument;
    *info = mInfo;
    return kResultOk;
}

int32 PLUGIN_API VST3Factory::countClasses() { return static_cast<int32>(mClasses.size()); }

tresult PLUGIN_API VST3Factory::getClassInfo(int32 index, PClassInfo* info)
{
    if (!info || index < 0 || index >= countClasses())
        return kInvalidArgument;
    const PClassInfo2& from = mClasses[static_cast<size_t>(index)].info;
    *info = PClassInfo(from.cid, from.cardinality, from.category, from.name);
    return kResultOk;
}

tresult PLUGIN_API VST3Factory::getClassInfo2(int32 index, PClassInfo2* info)
{
    if (!info || index < 0 || index >= countClasses())
        return kInvalidArgument;
    *info = mClasses[static_cast<size_t>(index)].info;
    return kResultOk;
}

tresult PLUGIN_API VST3Factory::getClassInfoUnicode(int32 index, PClassInfoW* info)
{
    if (!info || index < 0 || index >= countClasses())
        return kInvalidArgument;
    const PClassInfo2& from = mClasses[static_cast<size_t>(index)].info;
    *info = PClassInfoW();
    std::memcpy(info->cid, from.cid, sizeof(TUID));
    info->cardinality = from.cardinality;
    // Category and subcategories stay 8-bit in PClassInfoW and are copied byte for byte; only
    // name, vendor, version and SDK version are widened.
    std::memcpy(info->category, from.category, sizeof(info->category));
    Widen(info->name, from.name);
    info->classFlags = from.classFlags;
    std::memcpy(info->subCategories, from.subCategories, sizeof(info->subCategories));
    Widen(info->vendor, from.vendor);
    Widen(info->version, from.version);
    Widen(info->sdkVersion, from.sdkVersion);
    return kResultOk;
}

tresult PLUGIN_API VST3Factory::createInstance(FIDString cid, FIDString iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid)
        return kInvalidArgument;
    for (const Class& c : mClasses)
    {
        // Linear search: the first class with a matching cid wins, so a class registered later
        // under the same cid is never created.
        if (!FUnknownPrivate::iidEqual(c.info.cid, cid))
            continue;
        FUnknown* instance = c.create(nullptr);
        // A failed create is reported as kOutOfMemory.
        if (!instance)
            return kOutOfMemory;
        // On success the instance holds two references, create's and queryInterface's; the release
        // below leaves only the caller's.
        const tresult result = instance->queryInterface(iid, obj);
        instance->release(); // the caller holds the reference queryInterface added, or none
        return result;
    }
    // No registered class has that cid.
    return kNoInterface;
}

// The host context is accepted and ignored.
tresult PLUGIN_API VST3Factory::setHostContext(FUnknown*) { return kResultOk; }

IPluginFactory* GetOrMakeVST3Factory(VST3Factory* (*make)())
{
    std::lock_guard<std::mutex> lock(FactoryMutex());
    // An existing factory gets one more reference for this caller; a new one starts at one, and
    // that reference goes to this caller.
    if (gFactory)
        gFactory->addRef();
    else
        gFactory = make();
    return gFactory;
}

} // namespace iplug
