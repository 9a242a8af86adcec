// The FTP server of the upload tests: a pyftpdlib process on 127.0.0.1.
#ifndef TESTS_RECORDING_FTP_PEER_H
#define TESTS_RECORDING_FTP_PEER_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

class FtpPeer {
public:
    ~FtpPeer() { Stop(); }

    // Starts the server serving `root` (its user starts in root/login).
    // Port 0 picks a free one; `options` go to the script as they stand
    // ("--reply-delay", "4"). False when it did not come up within 10 s.
    bool Start(const std::string &root, const std::string &user,
               const std::string &password, const std::string &events,
               int port = 0, const std::vector<std::string> &options = {})
    {
        events_ = events;
        // The child only execs: its words are made here.
        std::vector<std::string> words = {"python3", FTP_SERVER_SCRIPT, root, user,
                                          password, events, std::to_string(port)};
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0)
                dup2(null, 2);
            close(fds[0]);
            execv("/usr/bin/python3", argv.data());
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return false;
        }
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (line.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            struct pollfd p = {fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[64];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
        port_ = std::atoi(line.c_str());
        return port_ > 0;
    }

    void Stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    int port() const { return port_; }

    std::vector<std::string> Events() const
    {
        std::vector<std::string> out;
        std::ifstream in(events_);
        std::string line;
        while (std::getline(in, line))
            out.push_back(line);
        return out;
    }

    size_t Count(const std::string &prefix) const
    {
        size_t n = 0;
        for (const std::string &e : Events())
            n += e.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

    // Waits up to 5 s for `n` events beginning with `prefix`: the server
    // writes an event after it has answered the command.
    size_t WaitCount(const std::string &prefix, size_t n) const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        size_t got = Count(prefix);
        while (got < n && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            got = Count(prefix);
        }
        return got;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string events_;
};

#endif
