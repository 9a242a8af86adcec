/*
 * Exercises the platform layer's file helpers against real folders under /tmp. Tests that need
 * files build their own tree with temp_dir, make_dir and touch, then run find_first over a table
 * of FindCase rows, so a new pattern rule needs only a new row. The remaining tests check path
 * translation, the system folder setting and the thread id, and need no files.
 */
#include "platform/fs.h"
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string temp_dir()
{
    // mkdtemp overwrites the X's in place, so the template must be a writable array, not a string
    // literal.
    char tmpl[] = "/tmp/platform_fs_XXXXXX";
    return mkdtemp(tmpl);
}

TEST(PlatformFs, MakeDirAcceptsExistingFolder)
{
    std::string dir = temp_dir() + "/sub";
    EXPECT_TRUE(platform::make_dir(dir));
    EXPECT_TRUE(platform::make_dir(dir));
    // Only the last part is created: "missing" does not exist, so "deeper" has no parent and the
    // call fails.
    EXPECT_FALSE(platform::make_dir(dir + "/missing/deeper"));
}

bool touch(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "w");
    // A failed open short-circuits to false, so fclose never gets a null stream.
    return f && fclose(f) == 0;
}

struct FindCase {
    std::string pattern;
    bool found;
};

TEST(PlatformFs, FindFirstMatchesNamesAndPatterns)
{
    std::string dir = temp_dir();
    ASSERT_TRUE(touch(dir + "/ring1.wav"));
    const FindCase cases[] = {
        {dir + "/ring1.wav", true},
        {dir + "/*.wav", true},
        {dir + "/ring?.wav", true},
        {dir, true},
        {dir + "\\ring1.wav", true},
        {dir + "/.", true},
        {".", true},
        {"..", true},
        {dir + "/*.txt", false},
        {dir + "/nothing", false},
        // A pattern that ends in a separator names nothing; the root is one.
        {dir + "/", false},
        {dir + "\\", false},
        {dir + "/*/", false},
        {"./", false},
        {"/", false},
        {"\\", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::find_first(c.pattern), c.found) << c.pattern;
    EXPECT_TRUE(platform::delete_file(dir + "/ring1.wav"));
    EXPECT_FALSE(platform::delete_file(dir + "/ring1.wav"));
}

// The wildcards of _findfirst, not of a shell: "*" and "?" only, "*" also
// over a leading dot, and only in the last part of the path.
TEST(PlatformFs, FindFirstWildcardsAreStarAndQuestionMarkInTheLastPart)
{
    std::string dir = temp_dir();
    // Parents come before their children, since make_dir adds one level at a time. The bracketed
    // and starred names are real folders, which lets the rows tell a literal match from a wildcard
    // one.
    for (const char *folder : {"/brk[1]", "/rec1", "/re*", "/re*/x", "/rec1/y", "/hid"})
        ASSERT_TRUE(platform::make_dir(dir + folder)) << folder;
    ASSERT_TRUE(touch(dir + "/hid/.hidden"));
    const FindCase cases[] = {
        {dir + "/brk[1]", true},
        {dir + "/brk?1]", true},
        {dir + "/brk1", false},
        {dir + "/rec[12]", false},
        {dir + "/rec[1]", false},
        {dir + "/[r]ec1", false},
        {dir + "/rec?", true},
        {dir + "/rec??", false},
        {dir + "/r*1", true},
        {dir + "/*", true},
        {dir + "/hid/*den", true},
        {dir + "/hid/.*", true},
        {dir + "/hid/?hidden", true},
        {dir + "/hid/*x*", false},
        {dir + "/re*/x", true},     // the folder named "re*"
        {dir + "/re*/y", false},    // not rec1/y: the "*" is a plain character there
        {dir + "/r?c1/y", false},
        {dir + "/rec1/y", true},
        {dir + "\\rec1\\?", true},
        {dir + "/missing/*", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::find_first(c.pattern), c.found) << c.pattern;
}

TEST(PlatformFs, BackslashIsTheSeparator)
{
    EXPECT_EQ(platform::native_path(".\\log\\tamlin"), "./log/tamlin");
}

TEST(PlatformFs, SystemDirectoryFollowsTheEnvironment)
{
    setenv("TESSARO_SYSTEM_DIR", "/tmp/sysdir", 1);
    EXPECT_EQ(platform::system_directory(), "/tmp/sysdir");
    unsetenv("TESSARO_SYSTEM_DIR");
    // With the variable gone there must still be a non-empty fallback.
    EXPECT_FALSE(platform::system_directory().empty());
}

TEST(PlatformSync, ThreadIdIsTheKernelId)
{
    // On Linux the main thread's kernel id equals the process id, so this holds only on the main
    // thread.
    EXPECT_EQ(platform::current_thread_id(), static_cast<uint32_t>(getpid()));
}

}  // namespace
