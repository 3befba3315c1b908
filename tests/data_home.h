#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

// A fresh, empty per-user data folder for one test: XDG_DATA_HOME points into a new temporary
// folder while the object lives; the folder and everything in it go with it.
class TempDataHome
{
  public:
    TempDataHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvik-home-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        mRoot = pattern;
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            mOld = old;
        setenv("XDG_DATA_HOME", mRoot.c_str(), 1);
    }
    ~TempDataHome()
    {
        if (mOld)
            setenv("XDG_DATA_HOME", mOld->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
    }
    TempDataHome(const TempDataHome&) = delete;
    TempDataHome& operator=(const TempDataHome&) = delete;

    const std::filesystem::path& root() const { return mRoot; }
    // The plug-in's folder inside it.
    std::filesystem::path folder() const { return mRoot / "TarvikSorvelin"; }

  private:
    std::filesystem::path mRoot;
    std::optional<std::string> mOld;
};
