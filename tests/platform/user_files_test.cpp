// The per-user folder's location, reading and replacing the files in it, and the UTF-8 checks
// that guard names and texts sent as JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "FileIO.h"
#include "IPlugPaths.h"
#include "IPlugUtf8.h"
#include "data_home.h"
#include "support/bounded_call.h"
#include "support/file_names.h"
#include "support/file_size_limit.h"

using namespace iplug;
namespace fs = std::filesystem;

namespace
{

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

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

// Only small regular files are read, through a link too; anything else is refused at once.
TEST(UserFiles, ReadRegularFileTakesSmallRegularFilesOnly)
{
    TempDataHome home;
    const fs::path dir = home.root();
    write(dir / "small", "{\"dark\":2}");
    write(dir / "empty", "");
    write(dir / "at the bound", std::string(64, 'x'));
    write(dir / "one byte over", std::string(65, 'x'));
    fs::create_directory(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zeros");
    fs::create_symlink(dir / "small", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    const struct
    {
        const char* name;
        FileRead::Outcome outcome;
        std::string text;
    } cases[] = {
        {"small", FileRead::kRead, "{\"dark\":2}"},
        {"empty", FileRead::kRead, ""},
        {"at the bound", FileRead::kRead, std::string(64, 'x')},
        {"one byte over", FileRead::kTooLarge, ""},
        {"folder", FileRead::kNotRegular, ""},
        {"fifo", FileRead::kNotRegular, ""},
        {"zeros", FileRead::kNotRegular, ""},
        {"link", FileRead::kRead, "{\"dark\":2}"},
        {"dangling", FileRead::kCannotOpen, ""},
        {"missing", FileRead::kCannotOpen, ""},
    };
    for (const auto& c : cases)
    {
        const std::string path = (dir / c.name).string();
        std::string out = "kept";
        FileRead read;
        const bool inTime = testkit::returnsWithinBound([&] { read = ReadRegularFile(path, 64, out); },
                                                        [&] { close(open(path.c_str(), O_WRONLY | O_NONBLOCK)); });
        ASSERT_TRUE(inTime) << c.name << ": the read blocked";
        const bool wanted = c.outcome == FileRead::kRead;
        EXPECT_EQ(static_cast<bool>(read), wanted) << c.name;
        EXPECT_EQ(read.outcome, c.outcome) << c.name;
        EXPECT_EQ(read.error, c.outcome == FileRead::kCannotOpen ? ENOENT : 0) << c.name;
        EXPECT_EQ(out, wanted ? c.text : "kept") << c.name;
    }
}

TEST(UserFiles, ReplaceFileReplacesTheNameWholeAndNeverWritesThroughALink)
{
    TempDataHome home;
    const fs::path dir = home.root() / "folder";
    fs::create_directory(dir);
    const fs::path path = dir / "Warm.fxp";

    // A new name, then the same name again: the old file is never opened for writing.
    ASSERT_TRUE(ReplaceFile(path.string(), "first", 5));
    fs::create_hard_link(path, home.root() / "old");
    ASSERT_TRUE(ReplaceFile(path.string(), "second text", 11));
    EXPECT_EQ(contents(path), "second text");
    EXPECT_EQ(contents(home.root() / "old"), "first");

    // A link in the folder is replaced by the file; what it pointed to stays as it was.
    write(home.root() / "outside", "outside");
    fs::create_symlink(home.root() / "outside", dir / "Link.fxp");
    ASSERT_TRUE(ReplaceFile((dir / "Link.fxp").string(), "new", 3));
    EXPECT_FALSE(fs::is_symlink(dir / "Link.fxp"));
    EXPECT_EQ(contents(dir / "Link.fxp"), "new");
    EXPECT_EQ(contents(home.root() / "outside"), "outside");
    EXPECT_EQ(testkit::FileNames(dir), (std::vector<std::string>{"Link.fxp", "Warm.fxp"}));

    // No folder: nothing is made.
    EXPECT_FALSE(ReplaceFile((home.root() / "none" / "x.fxp").string(), "x", 1));
    EXPECT_FALSE(fs::exists(home.root() / "none"));
}

// A write that fails part way (here the file size limit, as a full disk would) leaves the old file
// byte for byte and no new file behind.
TEST(UserFiles, AFailedReplacementLeavesTheOldFileWhole)
{
    TempDataHome home;
    const fs::path path = home.root() / "Warm.fxp";
    const std::string old(328, 'o');
    write(path, old);
    const std::string longer(4096, 'n');
    bool replaced = true;
    int error = 0;
    {
        testkit::FileSizeLimit limit(100);
        replaced = ReplaceFile(path.string(), longer.data(), longer.size());
        error = errno;
    }
    EXPECT_FALSE(replaced);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(contents(path), old);
    EXPECT_EQ(testkit::FileNames(home.root()), std::vector<std::string>{"Warm.fxp"});
}

} // namespace
