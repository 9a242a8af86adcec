// Test harness for the engine: free ports, sipp as registrar and far end,
// an RTP peer on 127.0.0.1, the host callbacks recorded as events, and a
// child process per scenario (the engine's module state lives per process).
#ifndef TESTS_ENGINE_HARNESS_H
#define TESTS_ENGINE_HARNESS_H

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test_ports.h"

namespace enginetest {

// Free UDP ports kept from the other test processes (test_ports.h).
using testports::free_port_block;
using testports::free_udp_port;

// Runs body in a forked child (fresh engine state, its own temp folder as
// the current directory); true when the child ended cleanly without a test
// failure within timeout_ms.
bool run_in_child(const std::function<void()> &body, int timeout_ms = 60000);
// The same as a test expectation; label names the case in a table.
void expect_child(const std::function<void()> &body, const std::string &label = "",
                  int timeout_ms = 60000);

// A fresh folder under the system temp folder.
std::string make_temp_dir(const std::string &tag);

std::string scenario(const std::string &name);

// One sipp process. Its SIP messages go to messages(); stdout to a file.
class Sipp {
public:
    // args: everything after "sipp -sf <scenario>"; -i, -p, -mp, -m are added.
    Sipp(const std::string &scenario_name, int sip_port, const std::vector<std::string> &args,
         int calls = 1);
    ~Sipp();
    Sipp(const Sipp &) = delete;
    Sipp &operator=(const Sipp &) = delete;

    // Exit code (0: every call passed), or -1 when it did not end in time.
    int wait(int timeout_ms);
    // The SIP message log written so far.
    std::string messages() const;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_;
    std::string dir_;
    int status_ = -1;
};

// The host callbacks, recorded in order as texts such as "Offered(3,<caller>)".
struct Event {
    std::string name;
    std::string text;  // "Offered(3,...)"
    uint32_t thread;
};

class EventLog {
public:
    static EventLog &instance();
    void add(const std::string &name, const std::string &text);
    // Waits until at least count events of that name arrived; false on timeout.
    bool wait_for(const std::string &name, int timeout_ms, size_t count = 1);
    std::vector<Event> events() const;
    size_t count(const std::string &name) const;
    std::vector<std::string> names() const;

    // Runs inside MediaActive (on the engine's thread), as the control does.
    std::function<void()> on_media_active;
    // Runs inside Idle.
    std::function<void()> on_idle;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// Registers all seven callbacks, or all but Offered.
void install_callbacks(bool with_offered = true);

// Configures the keys after ZBAPI_Create_Env for user 1001 at domain, with
// the registrar at 127.0.0.1:registrar_port.
void configure(int sip_port, int registrar_port, const std::string &domain = "127.0.0.1");

// A far end's RTP socket on 127.0.0.1: records what arrives (PCMU decoded),
// and sends a tone back to the sender when asked, at 20 ms a packet from the
// first packet it receives.
class RtpPeer {
public:
    RtpPeer();
    ~RtpPeer();
    int port() const { return port_; }
    void send_tone(bool on, double freq = 1000.0) { tone_freq_ = freq; tone_ = on; }

    struct Packet {
        int pt;
        std::vector<uint8_t> payload;
        int64_t at_ms;  // since the peer started
    };
    std::vector<Packet> packets() const;
    // Decoded PCMU samples received in [from_ms, to_ms).
    std::vector<int16_t> audio(int64_t from_ms, int64_t to_ms) const;
    // Waits until at least `samples` decoded samples arrived from from_ms
    // on; false when `timeout_ms` ran out first.
    bool wait_for_audio(int64_t from_ms, size_t samples, int timeout_ms) const;
    int64_t now_ms() const;
    // How long the tone has gone out without a break (a gap of more than
    // 100 ms starts the count afresh); 0 while it does not go out. A peer
    // that was not scheduled for a while sends nothing in that time.
    int64_t sending_for_ms() const;
    // Waits until the tone has gone out without a break for span_ms; false
    // when timeout_ms ran out first.
    bool wait_sending_for(int64_t span_ms, int timeout_ms) const;

private:
    void run();
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> tone_{false};
    std::atomic<double> tone_freq_{1000.0};
    std::atomic<int64_t> run_start_ms_{-1};  // first send of the current unbroken run
    std::atomic<int64_t> last_sent_ms_{-1};
    mutable std::mutex mu_;
    std::vector<Packet> packets_;
    std::thread thread_;
    int64_t start_ms_;
};

// Polls a level reader (ZBAPI_GetSpeakerVolume, ZBAPI_GetMicVolume) until
// it reads above 0.0, at most timeout_ms; gives its last reading. A reader
// gives the last frame's level: one frame whose far-end packet came late
// reads 0.0.
float level_above_zero(float (*reader)(), int timeout_ms);

// Root mean square of samples (0 for none).
double rms(const std::vector<int16_t> &samples);
// Relative power of one frequency (Goertzel), normalised by the total power.
double tone_ratio(const std::vector<int16_t> &samples, double freq, double rate = 8000.0);

// A 16-bit mono PCM WAV file: its samples and whether its header sizes match the file.
struct WavFile {
    bool ok = false;
    bool sizes_complete = false;
    int rate = 0;
    int channels = 0;
    int bits = 0;
    std::vector<int16_t> samples;
};
WavFile read_wav(const std::string &path);
// Writes a 16-bit mono 8 kHz WAV of a sine tone.
void write_tone_wav(const std::string &path, double freq, double seconds);

bool file_exists(const std::string &path);
std::string read_text(const std::string &path);
// The engine's trace files in a folder ("tessaro_trace*"), concatenated.
std::string read_traces(const std::string &dir);

}  // namespace enginetest

#endif
