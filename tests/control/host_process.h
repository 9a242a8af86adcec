// korvant-host run as a process of its own by the host tests, and the
// files it leaves.
#ifndef TESTS_CONTROL_HOST_PROCESS_H
#define TESTS_CONTROL_HOST_PROCESS_H

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace control_test {

inline std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the host at host_path with args in dir, for at most timeout_s
// seconds; its output lands in out.txt and err.txt there. Returns the exit
// status. Under the sanitizers the leak check is off for the host: system
// libraries that the control pulls in keep allocations from their
// constructors past the library's unload.
inline int run_host(const char *host_path, const std::string &dir, const std::string &args,
                    int timeout_s)
{
    std::string cmd = "cd '" + dir + "' && ASAN_OPTIONS=detect_leaks=0 timeout " +
                      std::to_string(timeout_s) + " " + host_path + " " + args +
                      " >out.txt 2>err.txt";
    int rc = system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace control_test

#endif
