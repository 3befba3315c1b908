// The per-user folder's location and the UTF-8 checks that guard names and texts sent as JSON.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "IPlugPaths.h"
#include "IPlugUtf8.h"

using namespace iplug;

namespace
{

// Sets (or with nullopt unsets) an environment variable for one scope.
class EnvVar
{
  public:
    EnvVar(const char* name, std::optional<std::string> value) : mName(name)
    {
        if (const char* old = std::getenv(name))
            mOld = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvVar()
    {
        if (mOld)
            setenv(mName, mOld->c_str(), 1);
        else
            unsetenv(mName);
    }

  private:
    const char* mName;
    std::optional<std::string> mOld;
};

TEST(UserDataPath, FollowsTheBaseDirectoryRules)
{
    const struct
    {
        std::optional<std::string> xdg, home;
        std::string expected;
    } cases[] = {
        {"/data/home", "/home/u", "/data/home/TarvikSorvelin"},
        {"/data/home//", "/home/u", "/data/home/TarvikSorvelin"},
        {"/", "/home/u", "/TarvikSorvelin"},
        {std::nullopt, "/home/u", "/home/u/.local/share/TarvikSorvelin"},
        {"", "/home/u/", "/home/u/.local/share/TarvikSorvelin"},
        // A relative value is not a base directory: it would follow the process's working folder.
        {"relative/dir", "/home/u", "/home/u/.local/share/TarvikSorvelin"},
        {"../up", "/home/u", "/home/u/.local/share/TarvikSorvelin"},
    };
    for (const auto& c : cases)
    {
        EnvVar xdg("XDG_DATA_HOME", c.xdg);
        EnvVar home("HOME", c.home);
        EXPECT_EQ(UserDataPath("TarvikSorvelin"), c.expected) << c.xdg.value_or("(unset)");
    }
}

TEST(UserDataPath, WithoutHomeTakesThePasswordDatabase)
{
    EnvVar xdg("XDG_DATA_HOME", std::nullopt);
    EnvVar home("HOME", std::nullopt);
    const std::string path = UserDataPath("TarvikSorvelin");
    // Whatever the account's home is, the path is absolute and ends in the plug-in's folder.
    if (!path.empty())
    {
        EXPECT_EQ(path.front(), '/');
        EXPECT_TRUE(path.ends_with("/.local/share/TarvikSorvelin")) << path;
    }
}

TEST(Utf8, ValidityAndReplacementFollowTheStandard)
{
    const struct
    {
        const char* what;
        std::string text;
        bool valid;
        std::string replaced;
    } cases[] = {
        {"empty", "", true, ""},
        {"ASCII with controls", std::string("a\tb\0c", 5), true, std::string("a\tb\0c", 5)},
        {"two-byte", "Caf\xC3\xA9", true, "Caf\xC3\xA9"},
        {"four-byte", "\xF0\x9F\x8E\xB5", true, "\xF0\x9F\x8E\xB5"},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        {"Latin-1 byte", "Caf\xE9", false, "Caf\xEF\xBF\xBD"},
        {"Latin-1 byte before ASCII", "\xE9t\xE9", false, "\xEF\xBF\xBDt\xEF\xBF\xBD"},
        {"overlong slash", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong three-byte", "\xE0\x80\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"lone continuation", "a\x80z", false, "a\xEF\xBF\xBDz"},
        // A cut sequence is one maximal subpart: one replacement character.
        {"cut three-byte", "\xE2\x82z", false, "\xEF\xBF\xBDz"},
        {"cut at the end", "ab\xF0\x9F\x8E", false, "ab\xEF\xBF\xBD"},
        {"0xFF", "\xFF", false, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.what;
        EXPECT_EQ(ToValidUtf8(c.text), c.replaced) << c.what;
        EXPECT_TRUE(IsValidUtf8(ToValidUtf8(c.text))) << c.what;
    }
}

} // namespace
