#pragma once

#include <sndfile.h>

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
    }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    explicit operator bool() const { return mFile != nullptr; }
    SNDFILE* get() const { return mFile; }
    // Why the last open or operation failed.
    std::string Error() const { return sf_strerror(mFile); }

  private:
    SNDFILE* mFile = nullptr;
};
