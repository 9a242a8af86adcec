// Media of the user agent: the conference bridge (8000 Hz, 20 ms, mono,
// 16-bit; slot 0 the sound device), its ports (WAV player, WAV recorder,
// tone generator, call streams), the codecs and the sound device.
// The SIP side (ua.h) drives the lifecycle and the streams; the engine calls
// the ua_conf_*, ua_player_*, ua_recorder_* and media_tonegen_* functions.
#ifndef ENGINE_STACK_MEDIA_H
#define ENGINE_STACK_MEDIA_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using media_status = int32_t;  // same numbers as ua_status (ua.h)

constexpr unsigned MEDIA_CLOCK_RATE = 8000;
constexpr unsigned MEDIA_SAMPLES_PER_FRAME = 160;  // 20 ms

struct media_config {
    unsigned clock_rate = 8000;
    unsigned ptime = 20;
    unsigned ec_tail_len = 200;  // ms; 0 turns the echo canceller off
    bool no_vad = false;         // true turns voice activity detection off
    uint16_t rtp_port_start = 4000;
    uint16_t rtp_port_end = 0;   // 0: start + 2000
};

// --- lifecycle (called by the SIP side) ----------------------------------

media_status media_init(const media_config *cfg);  // creates the bridge and its clock
// Opens the sound device on slot 0 if not open: UA_EAUD_NODEFDEV (420006)
// when there is no default device. Called when a call needs audio.
media_status media_sound_open();
void media_sound_close();
void media_destroy();  // destroys every port, the bridge and the clock
bool media_is_initialised();

// --- ports ---------------------------------------------------------------

// A source and/or sink of 160-sample frames clocked by the bridge.
struct media_port {
    virtual ~media_port() = default;
    // Fills one frame; false when the port has nothing (silence).
    virtual bool get_frame(int16_t *frame) = 0;
    // Receives one mixed frame.
    virtual void put_frame(const int16_t *frame) = 0;
};

media_status media_port_destroy(media_port *port);

// --- conference bridge ---------------------------------------------------

media_status ua_conf_add_port(media_port *port, int *slot);
media_status ua_conf_remove_port(int slot);
media_status ua_conf_connect(int source, int sink);
media_status ua_conf_disconnect(int source, int sink);
// Level 1.0 unchanged, 0.0 mute; stored as (level - 1) * 128 + 128.
media_status ua_conf_adjust_rx_level(int slot, float level);
media_status ua_conf_adjust_tx_level(int slot, float level);
// Last frame's signal levels of a slot, 0..255.
media_status ua_conf_get_signal_level(int slot, unsigned *tx_level, unsigned *rx_level);
unsigned ua_conf_get_active_ports();

// --- WAV player and recorder ---------------------------------------------

using ua_player_id = int32_t;
using ua_recorder_id = int32_t;
constexpr unsigned UA_PLAYER_NO_LOOP = 1;

// Looping unless UA_PLAYER_NO_LOOP; UA_ENOTFOUND (70006) for a missing file.
media_status ua_player_create(const char *filename, unsigned options, ua_player_id *id);
int ua_player_get_conf_port(ua_player_id id);
media_status ua_player_destroy(ua_player_id id);

// 8 kHz 16-bit mono PCM WAV; the header is complete once destroyed.
media_status ua_recorder_create(const char *filename, unsigned enc_type, void *enc_param,
                                long max_size, unsigned options, ua_recorder_id *id);
int ua_recorder_get_conf_port(ua_recorder_id id);
media_status ua_recorder_destroy(ua_recorder_id id);

// --- tone generator ------------------------------------------------------

struct media_tone_digit {
    char digit;
    short on_msec;
    short off_msec;
    short volume;  // 0: default volume
};

media_status media_tonegen_create(unsigned clock_rate, unsigned channel_count,
                                  unsigned samples_per_frame, unsigned bits_per_sample,
                                  unsigned options, media_port **port);
// Refuses (UA_EINVAL) an empty list, a non-DTMF character, or a queue above 32 digits.
media_status media_tonegen_play_digits(media_port *tonegen, unsigned count,
                                       const media_tone_digit digits[], unsigned options);

// --- codecs --------------------------------------------------------------

struct media_codec_info {
    std::string id;         // "PCMU/8000/1", "PCMA/8000/1", "GSM/8000/1", "L16/8000/1", "G729/8000/1", "G723/8000/1"
    std::string encoding;   // rtpmap name: "PCMU", ..., "G723"
    int pt;                 // static payload type, or 96.. for dynamic
    unsigned clock_rate;
    unsigned channels;
    unsigned ptime;         // ms per packet
    int priority;           // 0..255, 0 disabled
    std::string fmtp;       // e.g. "annexb=no" for G729
};

// Dynamic payload types the stack offers.
constexpr int MEDIA_L16_PT = 96;        // L16/8000/1
constexpr int MEDIA_TELEVENT_PT = 101;  // telephone-event/8000

// Codecs enabled, best priority first (ties keep the table order).
std::vector<media_codec_info> media_codecs();
// Id matched case-insensitively as a prefix; empty matches all; none: UA_ENOTFOUND.
media_status ua_codec_set_priority(const char *id, int priority);

// --- call streams (RTP) --------------------------------------------------

enum media_dir { MEDIA_DIR_NONE = 0, MEDIA_DIR_SENDONLY = 1, MEDIA_DIR_RECVONLY = 2, MEDIA_DIR_SENDRECV = 3 };

struct media_stream;

struct media_stream_params {
    std::string remote_addr;  // IPv4 text
    uint16_t remote_port = 0;
    media_codec_info codec;   // negotiated codec, with the payload type agreed
    int televent_pt = -1;     // telephone-event payload type, -1 none
    media_dir dir = MEDIA_DIR_SENDRECV;
};

// Binds an RTP socket (even port in the configured range) on all addresses.
media_status media_stream_create(media_stream **stream, uint16_t *local_port);
// Starts or updates (re-INVITE) the stream; adds its bridge port on first start.
media_status media_stream_start(media_stream *stream, const media_stream_params *params);
int media_stream_conf_slot(const media_stream *stream);  // -1 before start
// RFC 2833 events for each digit; UA_EINVALIDOP without telephone-event.
media_status media_stream_dial_dtmf(media_stream *stream, const char *digits);
void media_stream_destroy(media_stream *stream);  // removes its slot, closes the socket

#endif
