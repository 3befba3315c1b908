#pragma once

#include <sndfile.h>

#include <algorithm>
#include <string>

// An open libsndfile handle, closed when it goes.
class SoundFile
{
  public:
    SoundFile() = default;
    SoundFile(const std::string& path, int mode, SF_INFO& info) { Open(path, mode, info); }
    ~SoundFile() { Close(); }
    // Closes any open file, then opens path.
    void Open(const std::string& path, int mode, SF_INFO& info)
    {
        Close();
        mFile = sf_open(path.c_str(), mode, &info);
    }
    void Close()
    {
        if (mFile)
            sf_close(mFile);
        mFile = nullptr;
        mEnd = -1;
    }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    explicit operator bool() const { return mFile != nullptr; }

    // Reads of a seekable file stop at frame `end` (the length its header declares), whatever
    // the decoder would yield beyond it; until the file is closed.
    void EndAt(sf_count_t end) { mEnd = end; }
    // Reads up to frames interleaved frames into to, never beyond the end set; returns the frames
    // read (0 at the end).
    sf_count_t ReadFrames(double* to, sf_count_t frames)
    {
        if (mEnd >= 0)
        {
            const sf_count_t at = sf_seek(mFile, 0, SEEK_CUR);
            if (at >= 0)
                frames = std::min(frames, std::max<sf_count_t>(mEnd - at, 0));
        }
        return frames > 0 ? sf_readf_double(mFile, to, frames) : 0;
    }
    SNDFILE* get() const { return mFile; }
    // Why the last open or operation failed.
    std::string Error() const { return sf_strerror(mFile); }

  private:
    SNDFILE* mFile = nullptr;
    sf_count_t mEnd = -1;
};
