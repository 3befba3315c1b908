#include "AudioOutput.h"

#include <fcntl.h>

#include "HostRun.h"

AudioOutput::AudioOutput(const std::string& path, SF_INFO info)
    : mFile(path, "output"), mChannels(info.channels), mFloatFile((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT)
{
    mSnd = sf_open_fd(mFile.Descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (!mSnd)
        throw RunError("cannot write '" + path + "': " + sf_strerror(nullptr));
    // No PEAK chunk: it carries the time of writing, and outputs must be the same on every run.
    sf_command(mSnd, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_command(mSnd, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AudioOutput::~AudioOutput()
{
    if (mSnd)
        sf_close(mSnd);
}

ChunkSink::Consume AudioOutput::Writer(const std::string& shownPath, LevelMeter& meter)
{
    return [this, shownPath, &meter, pending = size_t{0}](const double* interleaved, int frames) mutable {
        // To a float file the samples go as floats, each the plain conversion libsndfile makes
        // itself, in one write instead of one per few kilobytes.
        const sf_count_t written = mFloatFile ? sf_writef_float(mSnd, ToFloats(interleaved, frames), frames)
                                              : sf_writef_double(mSnd, interleaved, frames);
        if (written != frames)
            throw RunError("cannot write the output '" + shownPath + "': " + sf_strerror(mSnd));
        meter.Add(interleaved, frames);
        pending += static_cast<size_t>(frames);
        if (pending >= kWritebackFrames && !mFile.Direct())
        {
            pending = 0;
            ::sync_file_range(mFile.Descriptor(), 0, 0, SYNC_FILE_RANGE_WRITE);
        }
    };
}

void AudioOutput::Finish()
{
    sf_write_sync(mSnd);
    const int error = sf_close(mSnd);
    mSnd = nullptr;
    if (error != 0)
        throw RunError("cannot write the output '" + mFile.Destination() + "': " + sf_error_number(error));
}

const float* AudioOutput::ToFloats(const double* interleaved, int frames)
{
    mFloats.resize(static_cast<size_t>(frames) * static_cast<size_t>(mChannels));
    for (size_t i = 0; i < mFloats.size(); ++i)
        mFloats[i] = static_cast<float>(interleaved[i]);
    return mFloats.data();
}
