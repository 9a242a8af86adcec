// Folders and files on POSIX.
#include "platform/fs.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#ifndef PLATFORM_SYSTEM_DIR
#define PLATFORM_SYSTEM_DIR "/usr/local/share/tessaro"
#endif

namespace platform {

std::string native_path(const std::string &path)
{
    std::string out = path;
    for (char &c : out) {
        if (c == '\\')
            c = '/';
    }
    return out;
}

bool make_dir(const std::string &path)
{
    std::string p = native_path(path);
    if (mkdir(p.c_str(), 0777) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool delete_file(const std::string &path)
{
    return unlink(native_path(path).c_str()) == 0;
}

bool find_first(const std::string &pattern)
{
    glob_t g;
    int rc = glob(native_path(pattern).c_str(), GLOB_NOSORT, nullptr, &g);
    bool found = rc == 0 && g.gl_pathc > 0;
    globfree(&g);
    return found;
}

std::string system_directory()
{
    const char *dir = getenv("TESSARO_SYSTEM_DIR");
    if (dir && *dir)
        return dir;
    return PLATFORM_SYSTEM_DIR;
}

}  // namespace platform
