// Named mutexes over lock files in the session's folder. Each name has one
// open file per process; every holder keeps a shared lock on it, and a
// creator first tests for an exclusive one: if that fails, some process of
// the session holds the name.
#include "platform/named_mutex.h"
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace {

thread_local DWORD t_last_error = 0;

struct Named {
    int fd;
    int handles;
};

std::mutex g_mutex;
std::map<std::string, Named> g_names;
std::map<uintptr_t, std::string> g_handles;  // handle -> name
uintptr_t g_next_handle = 0x1000;

// The session's folder, created private when it is ours to create.
bool session_dir(std::string *dir)
{
    const char *env = getenv("KORVANT_SESSION_DIR");
    if (env && *env) {
        mkdir(env, 0700);
        *dir = env;
        return true;
    }
    env = getenv("XDG_RUNTIME_DIR");
    if (env && *env) {
        *dir = env;
        return true;
    }
    std::string d = "/tmp/korvant-" + std::to_string(getuid());
    mkdir(d.c_str(), 0700);
    struct stat st;
    // Another user's folder (or a link planted in /tmp) is no session of ours.
    if (lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 0077))
        return false;
    *dir = d;
    return true;
}

// A file name of the mutex name: letters, digits, '-', '_' and '.' kept,
// every other byte as %XX.
std::string file_name(const std::string &name)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "mutex.";
    for (unsigned char c : name) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out + ".lock";
}

bool set_lock(int fd, short type, bool wait)
{
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

HANDLE new_handle(const std::string &name)
{
    uintptr_t h = g_next_handle++;
    g_handles[h] = name;
    return reinterpret_cast<HANDLE>(h);
}

}  // namespace

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD error) { t_last_error = error; }

HANDLE CreateMutexA(void *, BOOL, const char *name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;  // unnamed mutexes are the plain ones of sync.h
    }
    auto it = g_names.find(name);
    if (it != g_names.end()) {
        ++it->second.handles;
        SetLastError(ERROR_ALREADY_EXISTS);
        return new_handle(name);
    }
    std::string dir;
    if (!session_dir(&dir)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::string path = dir + "/" + file_name(name);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    bool first = set_lock(fd, F_WRLCK, false);
    // Now hold it shared, as every holder does (from the exclusive lock this
    // is one atomic change).
    if (!set_lock(fd, F_RDLCK, true)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    g_names[name] = Named{fd, 1};
    SetLastError(first ? 0 : ERROR_ALREADY_EXISTS);
    return new_handle(name);
}

BOOL CloseHandle(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == g_handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto named = g_names.find(it->second);
    g_handles.erase(it);
    if (named != g_names.end() && --named->second.handles == 0) {
        close(named->second.fd);
        g_names.erase(named);
    }
    return TRUE;
}
