// What the media files share among themselves: the bridge's clock entry,
// the sound device, the codec engines and the small sample helpers.
#ifndef ENGINE_STACK_MEDIA_INTERNAL_H
#define ENGINE_STACK_MEDIA_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/stack/media.h"
#include "engine/stack/ua.h"

// A port that wants to hear every clock tick, also when nothing is connected
// to it (a stream keeps its timestamps and its telephone-events going).
struct media_clocked_port : media_port {
    virtual void idle_tick() = 0;
};

// --- bridge (bridge.cpp) -------------------------------------------------

// One clock tick: mixes every connection. `mic` is what slot 0 gives (null:
// silence), `spk` receives what the bridge sends to slot 0 (may be null).
void bridge_tick(const int16_t *mic, int16_t *spk);

// Removes a port from the bridge wherever it sits; true when it was there.
bool bridge_detach_port(media_port *port);

// The configuration media_init was given (valid while initialised).
media_config media_current_config();

// Teardown of the ports the media layer owns (media_destroy).
void player_destroy_all();
void recorder_destroy_all();
// Streams outlive a bridge teardown without their slots (stream.cpp).
void stream_forget_slots();
// Codec priorities back to their defaults (media_init).
void codec_table_reset();

// --- sound device (sound.cpp) --------------------------------------------

// The bridge's clock: the null device's timer thread, or the PortAudio
// callback once a real device is open.
media_status sound_clock_start(const media_config &cfg);
void sound_clock_stop();  // also closes a real device

// --- sample helpers (codecs.cpp) -----------------------------------------

uint8_t g711_linear_to_ulaw(int16_t sample);
int16_t g711_ulaw_to_linear(uint8_t code);
uint8_t g711_linear_to_alaw(int16_t sample);
int16_t g711_alaw_to_linear(uint8_t code);

// 0..255 meter of a frame (mean magnitude on a mu-law scale).
unsigned media_signal_level(const int16_t *frame, size_t count);

inline int16_t media_clip16(int32_t v) {
    return v > 32767 ? int16_t(32767) : v < -32768 ? int16_t(-32768) : int16_t(v);
}

// --- codec engines (codecs.cpp) ------------------------------------------

// One direction pair of one codec: encodes `frame_samples()` at a time,
// decodes a whole RTP payload.
struct media_codec {
    virtual ~media_codec() = default;
    virtual unsigned frame_samples() const = 0;  // codec frame (80 for G.729 ...)
    // Encodes one codec frame; returns the bytes written.
    virtual size_t encode(const int16_t *pcm, uint8_t *out) = 0;
    // Decodes one payload; returns the samples written (at most `max`).
    virtual size_t decode(const uint8_t *payload, size_t len, int16_t *pcm, size_t max) = 0;
    // Samples a payload holds, known without decoding it.
    virtual size_t samples_in(const uint8_t *payload, size_t len) const = 0;
};

// Codec engine for an rtpmap encoding name ("PCMU", "G729", ...); null when
// unknown or the library refuses.
std::unique_ptr<media_codec> media_codec_create(const std::string &encoding);

// --- echo canceller and voice activity (stream.cpp / sound.cpp) ---------

struct media_echo;
media_echo *media_echo_create(unsigned tail_ms);
// Removes from `mic` what `played` (the frame sent to the speaker) left in it.
void media_echo_process(media_echo *ec, const int16_t *mic, const int16_t *played, int16_t *out);
void media_echo_destroy(media_echo *ec);

// --- file ports by id (player.cpp / recorder.cpp) ------------------------

// A fixed table of ports by id, each with its bridge slot. `lock` guards
// every entry; free_id and add expect it held.
template <class Port, int N>
struct media_port_table {
    struct entry {
        Port *port = nullptr;
        int slot = -1;
    };
    std::mutex lock;
    entry entries[N];

    bool valid(int id) const { return id >= 0 && id < N && entries[id].port; }
    int free_id() const {
        for (int i = 0; i < N; i++)
            if (!entries[i].port) return i;
        return -1;
    }
    // Puts `port` on the bridge under `free`; deletes it when that fails.
    media_status add(int free, Port *port, int *id) {
        int slot = -1;
        media_status st = ua_conf_add_port(port, &slot);
        if (st != UA_SUCCESS) {
            delete port;
            return st;
        }
        entries[free] = {port, slot};
        *id = free;
        return UA_SUCCESS;
    }
    int slot(int id) {
        std::lock_guard<std::mutex> g(lock);
        return valid(id) ? entries[id].slot : UA_INVALID_ID;
    }
    // Off the bridge first, then the port goes (a recorder closes its file).
    media_status destroy(int id) {
        Port *port = nullptr;
        {
            std::lock_guard<std::mutex> g(lock);
            if (!valid(id)) return UA_EINVAL;
            port = entries[id].port;
            entries[id] = entry();
        }
        return media_port_destroy(port);
    }
    void destroy_all() {
        for (int i = 0; i < N; i++) destroy(i);
    }
};

#endif
