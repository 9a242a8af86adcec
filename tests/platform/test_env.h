// A private registry file and session folder for one test process.
#ifndef TEST_ENV_H
#define TEST_ENV_H

#include <cstdlib>
#include <string>
#include <unistd.h>

inline std::string make_temp_dir(const char *tag)
{
    std::string tmpl = std::string("/tmp/") + tag + "_XXXXXX";
    char *dir = mkdtemp(&tmpl[0]);
    return dir ? std::string(dir) : std::string();
}

// Points the runtime at fresh state in a new folder; returns the folder.
inline std::string use_private_runtime_state(const char *tag)
{
    std::string dir = make_temp_dir(tag);
    setenv("KORVANT_REGISTRY", (dir + "/registry.reg").c_str(), 1);
    setenv("KORVANT_SESSION_DIR", (dir + "/session").c_str(), 1);
    return dir;
}

#endif
