// Runs a script against one control: creates it by ProgID through the
// registry, sites and activates it on the calling thread, advises an event
// sink, calls methods through IDispatch and pumps messages.
#ifndef HOST_RUNNER_H
#define HOST_RUNNER_H

#include "host/script.h"
#include "platform/com.h"

#include <cstdio>
#include <istream>
#include <string>
#include <vector>

struct IOleObject;
struct ISupportErrorInfo;

namespace host {

// One argument of a received event.
struct EventArg {
    bool is_long;
    int32_t value;
    std::string text;
};

struct Event {
    std::string name;
    std::vector<EventArg> args;
    bool consumed = false;
};

class EventSink;

class Runner {
public:
    // Lines go to `out`; errors to `err`.
    Runner(FILE *out, FILE *err);
    ~Runner();
    Runner(const Runner &) = delete;
    Runner &operator=(const Runner &) = delete;

    // Creates, sites, activates and advises. False when the control cannot
    // be created.
    bool start(const std::string &progid);

    // Runs the script to its end or to `quit`: 0 when every line ran and
    // every expect was met, 1 otherwise.
    int run(std::istream &in);

    // One line; false when it failed. Sets *quit for `quit`.
    bool run_line(const Line &line, bool *quit);

    // Releases the control (its teardown runs). Safe to call twice.
    void release();

    // Called by the sink for each event.
    void on_event(DISPID id, DISPPARAMS *params);

    const std::vector<Event> &events() const { return events_; }

private:
    bool call(const Line &line);
    bool expect(const Line &line);
    bool matches(const Event &e, const Line &line) const;
    std::string event_name(DISPID id) const;
    void error(const std::string &text);

    FILE *out_;
    FILE *err_;
    int line_no_ = 0;
    IDispatch *control_ = nullptr;
    IOleObject *ole_ = nullptr;
    IUnknown *site_ = nullptr;
    IConnectionPoint *point_ = nullptr;
    DWORD cookie_ = 0;
    EventSink *sink_ = nullptr;
    ITypeInfo *methods_ = nullptr;
    ITypeInfo *event_info_ = nullptr;
    std::vector<Event> events_;
};

// Prints a type library as a browser shows it, in IDL form.
void print_type_library(ITypeLib *lib, FILE *out);

}  // namespace host

#endif
