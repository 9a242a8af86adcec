// Worker thread object (the role of MFC's CWinThread): a derived class
// overrides InitInstance, Run and ExitInstance; CreateThread starts it.
// The object does not delete itself when its thread ends.
#ifndef PLATFORM_THREAD_H
#define PLATFORM_THREAD_H

#include <thread>

namespace platform {

class Thread {
public:
    Thread() = default;
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;
    // The owner waits for the thread before it destroys a derived object;
    // this only catches a thread still running at the very end.
    virtual ~Thread();

    // Starts the thread: InitInstance, then Run when it returns true,
    // otherwise ExitInstance. False when already started or on failure.
    bool CreateThread();

    // Waits until the thread has ended; returns at once when it never ran
    // or when called on the thread itself.
    void Wait();

    bool Started() const { return thread_.joinable(); }
    bool IsCurrentThread() const;

    virtual bool InitInstance() { return true; }
    // Base loop: nothing to pump, so it ends at once.
    virtual int Run() { return ExitInstance(); }
    virtual int ExitInstance() { return 0; }

private:
    void entry();

    std::thread thread_;
};

}  // namespace platform

#endif
