/*
 * Implements the libebur128 reference meters. The constructor sizes the interleaving buffer and
 * builds the states through init. addFrames feeds those states under meterMutex, and the
 * integrated subclass reads the library only when a new gating step has completed since its last
 * reading. reset and setOneStatePerChannel destroy and rebuild the states under the same lock,
 * which also zeroes framesFed and resets readAtStep, so the next reading goes to the library.
 */
#include "support/library_meters.h"

#include <algorithm>

namespace
{
// Frames interleaved per library call in the shared mode.
constexpr int kChunkFrames = 1024;

// Frames between two gating blocks of the library, 100 ms rounded as libebur128 does.
uint64_t framesPerStep(int32_t rate) { return static_cast<uint64_t>((static_cast<unsigned long>(rate) + 5) / 10); }

// Gating blocks completed after fed frames: the first after 400 ms, then one per 100 ms.
uint64_t completedSteps(uint64_t fed, int32_t rate)
{
    // Example at 48000 Hz: step is 4800, so 19199 frames give 0 steps, 19200 give 1 and 24000 give
    // 2. step is 0 only for rates below 5, where no step ever completes.
    const uint64_t step = framesPerStep(rate);
    if (step == 0 || fed < 4 * step)
        return 0;
    return (fed - 4 * step) / step + 1;
}
} // namespace

AutoGainLUFS::AutoGainLUFS(int channels, int rate, int mode) : AutoGainBase(channels, rate), ebur128Mode(mode)
{
    if (channels > 0)
        interleaved.resize(static_cast<size_t>(channels) * kChunkFrames);
    // The states array starts all null from its member initialiser, so this first init has nothing
    // to destroy.
    AutoGainLUFS::init(rate);
}

AutoGainLUFS::~AutoGainLUFS() { destroyStates(); }

void AutoGainLUFS::destroyStates()
{
    // ebur128_destroy takes the pointer's address and nulls it, so slots read as empty after
    // reset.
    for (auto& state : states)
        if (state)
            ebur128_destroy(&state);
}

void AutoGainLUFS::init(int rate)
{
    framesFed = 0;
    // No completed-step count equals UINT64_MAX, so the first loudness() after any init reads the
    // library.
    readAtStep = UINT64_MAX;
    // The library refuses rates outside 16 Hz..2.8224 MHz and 0 or more than 64 channels; any other
    // refusal is a failed allocation.
    const bool libraryTakes = rate >= 16 && rate <= 2822400 && channelCount > 0 && channelCount <= 64;
    if (oneStatePerChannel)
    {
        // Channels past kMaxStates get no state and are not measured in this mode.
        const int count = std::min<int>(channelCount, kMaxStates);
        for (int c = 0; c < count; ++c)
        {
            // A negative rate goes in as 0 so the library refuses it rather than receiving a huge
            // unsigned value.
            states[c] = ebur128_init(1, static_cast<unsigned long>(std::max(rate, 0)), ebur128Mode);
            // A refused state stays null. It only clears intact when the rate and channel count
            // were ones the library accepts.
            if (states[c])
                ebur128_set_channel(states[c], 0, EBUR128_CENTER);
            else if (libraryTakes)
                intact = false;
        }
        return;
    }
    // Shared mode with no channels or rate creates no state and leaves intact as it was.
    if (channelCount <= 0 || rate <= 0)
        return;
    ebur128_state* state =
        ebur128_init(static_cast<unsigned>(channelCount), static_cast<unsigned long>(rate), ebur128Mode);
    states[0] = state;
    if (!state)
    {
        // A refusal of an invalid rate or count sets intact to true; a refusal of a valid one
        // clears it.
        intact = !libraryTakes;
        return;
    }
    // Row channelCount - 1 gives the roles. Mono is centre, stereo left and right, and three
    // channels add centre. Five add both surrounds, and six leave the fourth channel unused.
    static constexpr int kRoles[][6] = {
        {EBUR128_CENTER},
        {EBUR128_LEFT, EBUR128_RIGHT},
        {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER},
        {},
        {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND},
        {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND},
    };
    // Four channels and more than six keep the library's own roles.
    if (channelCount > 6 || channelCount == 4)
        return;
    for (int c = 0; c < channelCount; ++c)
        ebur128_set_channel(state, static_cast<unsigned>(c), kRoles[channelCount - 1][c]);
}

void AutoGainLUFS::reset()
{
    // Holding the lock keeps addFrames from feeding states while they are destroyed and recreated.
    std::lock_guard lock(meterMutex);
    destroyStates();
    init(sampleRate);
}

void AutoGainLUFS::setOneStatePerChannel(bool on)
{
    oneStatePerChannel = on;
    reset();
}

void AutoGainLUFS::addFrames(double* const* channels, int frames)
{
    if (frames <= 0)
        return;
    std::lock_guard lock(meterMutex);
    if (oneStatePerChannel)
    {
        const int count = std::min<int>(channelCount, kMaxStates);
        for (int c = 0; c < count; ++c)
            if (states[c] &&
                ebur128_add_frames_double(states[c], channels[c], static_cast<size_t>(frames)) != EBUR128_SUCCESS)
                intact = false;
    }
    else if (states[0])
    {
        // The library's readings do not depend on how the frames are split into calls.
        double* buffer = interleaved.data();
        // Copies at most kChunkFrames frames per library call into the buffer sized at
        // construction. Example: 2500 frames go as 1024, 1024 and 452.
        for (int start = 0; start < frames; start += kChunkFrames)
        {
            const int count = std::min(kChunkFrames, frames - start);
            for (int i = 0; i < count; ++i)
                for (int c = 0; c < channelCount; ++c)
                    buffer[i * channelCount + c] = channels[c][start + i];
            if (ebur128_add_frames_double(states[0], buffer, static_cast<size_t>(count)) != EBUR128_SUCCESS)
                intact = false;
        }
    }
    // Counted even without a state or after a refusal, since the count only decides when
    // loudness() re-reads.
    framesFed += static_cast<uint64_t>(frames);
}

AutoGainLUFSIntegrated::AutoGainLUFSIntegrated(int channels, int rate) : AutoGainLUFS(channels, rate, EBUR128_MODE_I) {}

double AutoGainLUFSIntegrated::loudness()
{
    // A completed gating block is the only thing that changes the integrated reading.
    const uint64_t step = completedSteps(framesFed, sampleRate);
    // Example at 48000 Hz: readings at 20000 and 23000 frames both fall in step 1, so the second
    // returns the cached value.
    if (step != readAtStep)
    {
        lastReading = readLibrary();
        readAtStep = step;
    }
    return lastReading;
}

double AutoGainLUFSIntegrated::readLibrary()
{
    if (!oneStatePerChannel)
    {
        // Without a state the reading stays -100.
        double reading = -100.0;
        if (states[0] && ebur128_loudness_global(states[0], &reading) != EBUR128_SUCCESS)
            intact = false;
        return reading;
    }
    double loudest = -100.0;
    const int count = std::min<int>(channelCount, kMaxStates);
    for (int c = 0; c < count; ++c)
    {
        double reading = -100.0;
        // Each channel's reading is raised by 3. A missing or failed channel gives -100, and
        // loudest starts at -100, so the result is never below -100.
        if (states[c] && ebur128_loudness_global(states[c], &reading) == EBUR128_SUCCESS)
            channelLoudness[c] = reading + 3.0;
        else
        {
            channelLoudness[c] = -100.0;
            // A null state is a refusal already judged in init and leaves intact alone; a failed
            // read of an existing state clears it.
            intact = intact && !states[c];
        }
        loudest = std::max(loudest, channelLoudness[c]);
    }
    return loudest;
}
