// Folders and files on POSIX.
#include "platform/fs.h"

#include <dirent.h>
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

namespace {

// _findfirst's wildcards: "*" is any run of characters (a leading dot
// too), "?" one character; "[" and every other character stand for
// themselves.
bool wildcard_match(const char *pattern, const char *name)
{
    const char *star = nullptr;
    const char *retry = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            retry = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++retry;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

}  // namespace

bool find_first(const std::string &pattern)
{
    std::string path = native_path(pattern);
    // A name that ends in a separator, the root alone too, matches nothing.
    if (path.empty() || path.back() == '/')
        return false;
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Wildcards count in the last part only; a path without them names
    // one file or folder.
    if (name.find_first_of("*?") == std::string::npos) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    DIR *d = opendir(folder.c_str());
    if (!d)
        return false;
    bool found = false;
    while (!found) {
        const dirent *entry = readdir(d);
        if (!entry)
            break;
        found = wildcard_match(name.c_str(), entry->d_name);
    }
    closedir(d);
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
