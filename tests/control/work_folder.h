// A test's own folder under /tmp, and the control's process state
// (registry, session folder, sound device) kept inside a folder.
#ifndef TESTS_CONTROL_WORK_FOLDER_H
#define TESTS_CONTROL_WORK_FOLDER_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace control_test {

// The registry file and the session folder inside dir; calls on the null
// sound device.
inline void use_private_state(const std::string &dir)
{
    setenv("KORVANT_REGISTRY", (dir + "/registry.reg").c_str(), 1);
    setenv("KORVANT_SESSION_DIR", (dir + "/session").c_str(), 1);
    setenv("TESSARO_SOUND_DEVICE", "null", 1);
}

// A fresh "/tmp/<name>-XXXXXX" as the current folder from enter() to
// leave(), which goes back and removes it with what it holds.
class WorkFolder {
public:
    void enter(const std::string &name)
    {
        std::string pattern = "/tmp/" + name + "-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern;
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void leave()
    {
        ASSERT_EQ(chdir(old_cwd_), 0);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    const std::string &path() const { return dir_; }

private:
    std::string dir_;
    char old_cwd_[4096] = {};
};

}  // namespace control_test

#endif
