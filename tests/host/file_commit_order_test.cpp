// A file that replaces another reaches the disk before its name does: every way of committing one
// flushes the new file before the step that gives it its final name, and flushes the folder after
// it, so a crash at any moment leaves the old file or the new one whole under the name, never an
// empty one. fsync, rename and linkat are interposed here: each call of this program is recorded
// with the file it concerns, then made as usual.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FileIO.h"
#include "SafeFile.h"
#include "data_home.h"

namespace
{

namespace fs = std::filesystem;

struct Event
{
    enum Kind
    {
        kFlush, // fsync
        kNaming // rename or linkat: the file gets the name
    } kind;
    dev_t device;
    ino_t inode;
    std::string name; // the name given
};

std::mutex gMutex;
std::optional<std::vector<Event>> gEvents; // recording while set

void Record(Event::Kind kind, const struct stat& file, const char* name = "")
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (gEvents)
        gEvents->push_back({kind, file.st_dev, file.st_ino, name});
}

template <class Function> Function* Real(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd)
{
    static const auto real = Real<int(int)>("fsync");
    struct stat file;
    if (fstat(fd, &file) == 0)
        Record(Event::kFlush, file);
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    static const auto real = Real<int(const char*, const char*)>("rename");
    struct stat file;
    if (lstat(from, &file) == 0)
        Record(Event::kNaming, file, to);
    return real(from, to);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept
{
    static const auto real = Real<int(int, const char*, int, const char*, int)>("linkat");
    struct stat file;
    if (fstatat(fromFolder, from, &file, flags & AT_SYMLINK_FOLLOW ? 0 : AT_SYMLINK_NOFOLLOW) == 0)
        Record(Event::kNaming, file, to);
    return real(fromFolder, from, toFolder, to, flags);
}

namespace
{

enum class Way
{
    kReplaceFile,      // the plug-in's presets and preferences
    kNamedTemporary,   // the host's files through a hidden named file
    kUnnamedTemporary, // the host's files through an unnamed one
};

struct CommitCase
{
    const char* name;
    Way way;
    bool replaces; // a file is at the name already
};

void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }

class FileCommit : public testing::TestWithParam<CommitCase>
{};

TEST_P(FileCommit, FlushesTheFileBeforeItsNameAndTheFolderAfter)
{
    const CommitCase& c = GetParam();
    TempDataHome home;
    const fs::path folder = home.root() / "folder";
    fs::create_directory(folder);
    const fs::path path = folder / "Warm.fxp";
    if (c.replaces)
        std::ofstream(path) << "old";
    const std::string bytes(5000, 'n');
    const char* namedBefore = std::getenv("TARVIK_HOST_NAMED_TEMPORARIES");
    const std::optional<std::string> named = namedBefore ? std::optional<std::string>(namedBefore) : std::nullopt;
    setenv("TARVIK_HOST_NAMED_TEMPORARIES", c.way == Way::kNamedTemporary ? "1" : "", 1);

    gEvents.emplace();
    if (c.way == Way::kReplaceFile)
        EXPECT_TRUE(iplug::ReplaceFile(path.string(), bytes.data(), bytes.size()));
    else
    {
        PendingFile file(path.string(), "preset");
        file.WriteAll(bytes.data(), bytes.size());
        file.Commit();
    }
    std::vector<Event> events;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        events = std::move(*gEvents);
        gEvents.reset();
    }
    if (named)
        setenv("TARVIK_HOST_NAMED_TEMPORARIES", named->c_str(), 1);
    else
        unsetenv("TARVIK_HOST_NAMED_TEMPORARIES");

    std::ifstream in(path, std::ios::binary);
    ASSERT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    struct stat file, dir;
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    ASSERT_EQ(stat(folder.c_str(), &dir), 0);
    const auto is = [](const Event& e, Event::Kind kind, const struct stat& what) {
        return e.kind == kind && e.device == what.st_dev && e.inode == what.st_ino;
    };
    const auto naming = std::find_if(events.begin(), events.end(), [&](const Event& e) {
        return is(e, Event::kNaming, file) && fs::path(e.name) == path;
    });
    ASSERT_NE(naming, events.end()) << "the file got its name by neither rename nor linkat";
    EXPECT_TRUE(std::any_of(events.begin(), naming, [&](const Event& e) { return is(e, Event::kFlush, file); }))
        << "the file was not flushed before it got its name";
    EXPECT_TRUE(std::any_of(naming, events.end(), [&](const Event& e) { return is(e, Event::kFlush, dir); }))
        << "the folder was not flushed after the name was given";
}

INSTANTIATE_TEST_SUITE_P(Ways, FileCommit,
                         testing::Values(CommitCase{"ReplaceFileNew", Way::kReplaceFile, false},
                                         CommitCase{"ReplaceFileOver", Way::kReplaceFile, true},
                                         CommitCase{"NamedTemporaryNew", Way::kNamedTemporary, false},
                                         CommitCase{"NamedTemporaryOver", Way::kNamedTemporary, true},
                                         CommitCase{"UnnamedTemporaryNew", Way::kUnnamedTemporary, false},
                                         CommitCase{"UnnamedTemporaryOver", Way::kUnnamedTemporary, true}),
                         [](const testing::TestParamInfo<CommitCase>& info) { return info.param.name; });

} // namespace
