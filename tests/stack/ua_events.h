// Records the user agent's handler calls for tests: what fired, in which
// order, and whether it ran on the thread that was inside a ua_* call.
#ifndef TESTS_STACK_UA_EVENTS_H
#define TESTS_STACK_UA_EVENTS_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/stack/ua.h"

namespace stacktest {

struct Event {
    std::string kind;  // "reg", "incoming", "state", "media", "reg_started"
    int id = -1;
    int status = 0;        // reg: status; state: state; media: media status
    int expires = 0;       // reg: expiry
    std::string text;      // state name, remote info
    std::thread::id thread;
};

class Events {
public:
    static Events &get()
    {
        static Events e;
        return e;
    }

    void add(Event e)
    {
        e.thread = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> g(m_);
            list_.push_back(e);
        }
        cv_.notify_all();
    }

    std::vector<Event> all()
    {
        std::lock_guard<std::mutex> g(m_);
        return list_;
    }

    void clear()
    {
        std::lock_guard<std::mutex> g(m_);
        list_.clear();
    }

    // Waits until pred holds over the list so far; false on timeout.
    bool wait(const std::function<bool(const std::vector<Event> &)> &pred, int timeout_ms = 10000)
    {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return pred(list_); });
    }

    bool wait_for(const std::string &kind, int status, int timeout_ms = 10000)
    {
        return wait([&](const std::vector<Event> &l) {
            for (auto &e : l)
                if (e.kind == kind && e.status == status)
                    return true;
            return false;
        }, timeout_ms);
    }

    // The hook the incoming-call handler calls, if set. The test thread sets
    // it while the worker may read it: both under the list's lock.
    void set_on_incoming(std::function<void(ua_call_id)> hook)
    {
        std::lock_guard<std::mutex> g(m_);
        on_incoming_ = std::move(hook);
    }
    std::function<void(ua_call_id)> on_incoming()
    {
        std::lock_guard<std::mutex> g(m_);
        return on_incoming_;
    }

private:
    std::function<void(ua_call_id)> on_incoming_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> list_;
};

inline void on_reg_state(ua_acc_id acc)
{
    ua_acc_info info;
    ua_acc_get_info(acc, &info);
    Event e;
    e.kind = "reg";
    e.id = acc;
    e.status = info.status;
    e.expires = info.expires;
    Events::get().add(e);
}

inline void on_reg_started(ua_acc_id acc, bool renew)
{
    Event e;
    e.kind = "reg_started";
    e.id = acc;
    e.status = renew ? 1 : 0;
    Events::get().add(e);
}

inline void on_incoming_call(ua_acc_id acc, ua_call_id call, const char *text)
{
    (void)acc;
    ua_call_info info;
    ua_call_get_info(call, &info);
    Event e;
    e.kind = "incoming";
    e.id = call;
    e.text = info.remote_info;
    e.status = text && std::string(text).find("INVITE ") == 0 ? 1 : 0;
    // Recorded after the hook has run (outside the lock, since it calls the
    // user agent): a test that waits for the call sees what the hook did.
    if (std::function<void(ua_call_id)> hook = Events::get().on_incoming())
        hook(call);
    Events::get().add(e);
}

inline void on_call_state(ua_call_id call)
{
    ua_call_info info;
    ua_call_get_info(call, &info);
    Event e;
    e.kind = "state";
    e.id = call;
    e.status = info.state;
    e.expires = info.last_status;
    e.text = info.state_text;
    Events::get().add(e);
}

inline void on_call_media_state(ua_call_id call)
{
    ua_call_info info;
    ua_call_get_info(call, &info);
    Event e;
    e.kind = "media";
    e.id = call;
    e.status = info.media_status;
    e.expires = info.conf_slot;
    Events::get().add(e);
}

inline ua_callback recording_callbacks()
{
    ua_callback cb;
    cb.on_reg_state = on_reg_state;
    cb.on_reg_started = on_reg_started;
    cb.on_incoming_call = on_incoming_call;
    cb.on_call_state = on_call_state;
    cb.on_call_media_state = on_call_media_state;
    return cb;
}

}  // namespace stacktest

#endif
