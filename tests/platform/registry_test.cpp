// The registry store: keys, values, the file and its rewriting.
#include "platform/registry.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>

namespace {

namespace reg = platform::registry;

// Exercises the registry store through the registry functions and the Win32 Reg calls, and at
// times reads or writes the backing file directly. SetUp points KORVANT_REGISTRY at a file in a
// new folder, so tests share no keys. Lookup, deletion, rewriting, two writing processes and
// damaged input are each tried on that fresh store.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { dir_ = use_private_runtime_state("registry"); }
    std::string file_text()
    {
        std::ifstream in(reg::file_path());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir_;
};

TEST_F(Registry, KeysAndValuesIgnoreCaseAndSurviveRereading)
{
    EXPECT_EQ(reg::file_path(), dir_ + "/registry.reg");
    EXPECT_FALSE(reg::key_exists("CLSID"));
    ASSERT_TRUE(reg::set_value("CLSID\\{X}\\InprocServer32", "", "/lib/x.so"));
    ASSERT_TRUE(reg::set_value("CLSID\\{X}\\InprocServer32", "ThreadingModel", "Apartment"));
    // Parents exist on their own.
    EXPECT_TRUE(reg::key_exists("CLSID"));
    EXPECT_TRUE(reg::key_exists("clsid\\{x}"));
    std::string v;
    ASSERT_TRUE(reg::get_value("clsid\\{x}\\inprocserver32", "threadingmodel", &v));
    EXPECT_EQ(v, "Apartment");
    // Fails although the key exists: it was made only as the parent of InprocServer32.
    EXPECT_FALSE(reg::get_value("CLSID\\{X}", "", &v));  // a key without a default
    EXPECT_EQ(reg::subkeys("CLSID"), std::vector<std::string>{"{X}"});
    // Texts with quotes, backslashes, new lines and non-ASCII come back whole.
    std::string odd = "a \"q\" \\ b\nline2 \xe4\xb8\xad";
    ASSERT_TRUE(reg::set_value("Odd", "name \"x\"", odd));
    ASSERT_TRUE(reg::get_value("Odd", "NAME \"X\"", &v));
    EXPECT_EQ(v, odd);
    EXPECT_TRUE(reg::delete_value("Odd", "name \"x\""));
    EXPECT_FALSE(reg::delete_value("Odd", "name \"x\""));
}

TEST_F(Registry, DeleteLeafAndTree)
{
    reg::set_value("A\\B\\C", "", "1");
    reg::set_value("A\\B2", "", "2");
    // Refused because C is still below it; the same call succeeds once C is gone.
    EXPECT_FALSE(reg::delete_key_if_leaf("A\\B"));
    EXPECT_TRUE(reg::delete_key_if_leaf("A\\B\\C"));
    EXPECT_TRUE(reg::delete_key_if_leaf("A\\B"));
    EXPECT_TRUE(reg::delete_tree("A"));
    EXPECT_FALSE(reg::key_exists("A\\B2"));
    EXPECT_FALSE(reg::delete_tree("A"));
    EXPECT_FALSE(reg::delete_tree(""));  // the root stays
}

TEST_F(Registry, RewriteLeavesNoTemporaryFiles)
{
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(reg::set_value("K" + std::to_string(i), "", std::to_string(i)));
    DIR *d = opendir(dir_.c_str());
    ASSERT_NE(d, nullptr);
    int others = 0;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && n != "registry.reg" && n != "registry.reg.lock" &&
            n != "session")
            ++others;
    }
    closedir(d);
    EXPECT_EQ(others, 0);
    // Pins the text form: the section line, then the default value written as @.
    EXPECT_NE(file_text().find("[HKEY_CLASSES_ROOT\\K19]\n@=\"19\""), std::string::npos);
}

TEST_F(Registry, WritersInTwoProcessesLoseNothing)
{
    const int kEach = 30;
    // The child inherits KORVANT_REGISTRY, so both processes rewrite the same file. A writer that
    // saved a stale copy would drop the other's keys, and the counts below would fall short of 30.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = true;
        // set_value stands left of the && so that the remaining writes still run after a failure.
        for (int i = 0; i < kEach; ++i)
            ok = reg::set_value("Child\\" + std::to_string(i), "", "c") && ok;
        // _exit keeps the child from running the test program's exit work a second time.
        _exit(ok ? 0 : 1);
    }
    for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(reg::set_value("Parent\\" + std::to_string(i), "", "p"));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(reg::subkeys("Child").size(), static_cast<size_t>(kEach));
    EXPECT_EQ(reg::subkeys("Parent").size(), static_cast<size_t>(kEach));
}

TEST_F(Registry, DamagedLinesAreSkipped)
{
    {
        std::ofstream out(reg::file_path());
        // One good section among damage: loose text, a malformed value line, a foreign root, and a
        // section line without its closing bracket. If the foreign section were not skipped as a
        // whole, its default could overwrite Good's "yes" with "no".
        out << "garbage\n[HKEY_CLASSES_ROOT\\Good]\n@=\"yes\"\n\"broken=\"x\n"
               "[HKEY_CURRENT_USER\\Other]\n@=\"no\"\n[HKEY_CLASSES_ROOT\\Cut\n";
    }
    std::string v;
    ASSERT_TRUE(reg::get_value("Good", "", &v));
    EXPECT_EQ(v, "yes");
    EXPECT_FALSE(reg::key_exists("Other"));
    EXPECT_EQ(reg::subkeys(""), std::vector<std::string>{"Good"});
}

TEST_F(Registry, MissingFolderIsCreatedAndUnwritableFileFails)
{
    setenv("KORVANT_REGISTRY", (dir_ + "/deeper/still/reg.reg").c_str(), 1);
    EXPECT_TRUE(reg::set_value("X", "", "1"));
    // Folders can't be created under /proc, so the write fails. The read below fails too, since X
    // went into the earlier file: the path is taken from the environment anew.
    setenv("KORVANT_REGISTRY", "/proc/no-such-dir/reg.reg", 1);
    EXPECT_FALSE(reg::set_value("X", "", "1"));
    std::string v;
    EXPECT_FALSE(reg::get_value("X", "", &v));
}

TEST_F(Registry, Win32Calls)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Korvant.Mirelda", &key), ERROR_SUCCESS);
    const char data[] = "Mirelda Class";
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(data),
                             sizeof data),
              ERROR_SUCCESS);
    // The length 3 leaves out the closing NUL, yet the query below reports 4 because it counts it.
    ASSERT_EQ(RegSetValueA(key, "CLSID", REG_SZ, "{C}", 3), ERROR_SUCCESS);
    char buf[64];
    LONG size = sizeof buf;
    ASSERT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "Korvant.Mirelda\\CLSID", buf, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buf, "{C}");
    EXPECT_EQ(size, 4);
    DWORD dsize = 4;
    BYTE small[4];
    EXPECT_EQ(RegQueryValueExA(key, "", nullptr, nullptr, small, &dsize), ERROR_MORE_DATA);
    // A buffer of 4 bytes is too small; dsize comes back as the 14 bytes needed, 13 characters and
    // the NUL.
    EXPECT_EQ(dsize, sizeof data);
    EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, nullptr, small, &dsize),
              ERROR_FILE_NOT_FOUND);
    char name[16];
    EXPECT_EQ(RegEnumKeyA(key, 0, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "CLSID");
    EXPECT_EQ(RegEnumKeyA(key, 1, name, sizeof name), ERROR_NO_MORE_ITEMS);
    // RegDeleteKeyA refuses a key that still has a subkey, here CLSID.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Korvant.Mirelda"), ERROR_ACCESS_DENIED);
    // A null subkey name means the tree of the open key; the key itself goes too, as the failed
    // open at the end shows.
    EXPECT_EQ(RegDeleteTreeA(key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    HKEY none;
    EXPECT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, "Korvant.Mirelda", &none), ERROR_FILE_NOT_FOUND);
}

}  // namespace
