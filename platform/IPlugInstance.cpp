/*
 * Supplies the single function-local mutex that MakePlug locks; it is built on the first call.
 */
#include "IPlugInstance.h"

namespace iplug
{

std::mutex& InstanceCreationMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace iplug
