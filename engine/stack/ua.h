// The SIP user agent the engine stands on: one worker thread running the SIP
// event loop, UDP transport, accounts with registration, calls with SDP
// offer/answer, and the media of media.h (bridge, ports, codecs, streams).
// Status codes: 0 success, otherwise a UA_E* number below or a SIP code.
#ifndef ENGINE_STACK_UA_H
#define ENGINE_STACK_UA_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/stack/media.h"

using ua_status = int32_t;

enum : ua_status {
    UA_SUCCESS = 0,
    UA_EUNKNOWN = 70001,
    UA_EPENDING = 70002,
    UA_ETOOMANYCONN = 70003,
    UA_EINVAL = 70004,
    UA_ENAMETOOLONG = 70005,
    UA_ENOTFOUND = 70006,
    UA_ENOMEM = 70007,
    UA_EBUG = 70008,
    UA_ETIMEDOUT = 70009,
    UA_ETOOMANY = 70010,
    UA_EBUSY = 70011,
    UA_ENOTSUP = 70012,
    UA_EINVALIDOP = 70013,
    UA_ECANCELLED = 70014,
    UA_EEXISTS = 70015,
    UA_EEOF = 70016,
    UA_ETOOBIG = 70017,
    UA_ERESOLVE = 70018,
    UA_ETOOSMALL = 70019,
    UA_EIGNORED = 70020,
    UA_EIPV6NOTSUP = 70021,
    UA_EAFNOTSUP = 70022,
    UA_EGONE = 70023,
    UA_ESOCKETSTOP = 70024,
    // Operating system errors: UA_ERRNO_START + errno (as pjlib does).
    UA_ERRNO_START = 120000,
    // SIP layer.
    UA_SIP_ENOTINITIALIZED = 171001,
    UA_SIP_EINVALIDMSG = 171020,
    UA_SIP_ESESSIONSTATE = 171140,
    UA_SIP_ENOTRANSPORT = 171060,
    UA_SIP_TSX_TIMEOUT = 171070,
    // Media layer: sound device.
    UA_EAUD_ERROR = 420001,
    UA_EAUD_NODEFDEV = 420006,
};

inline ua_status ua_status_from_errno(int err) { return UA_ERRNO_START + err; }

// --- configuration -------------------------------------------------------

using ua_call_id = int32_t;
using ua_acc_id = int32_t;
constexpr ua_call_id UA_INVALID_ID = -1;
constexpr int UA_MAX_CALLS = 320;
constexpr int UA_MAX_ACC = 8;

struct ua_call_info;

struct ua_callback {
    void (*on_incoming_call)(ua_acc_id acc, ua_call_id call, const char *request_text) = nullptr;
    void (*on_call_state)(ua_call_id call) = nullptr;
    void (*on_call_media_state)(ua_call_id call) = nullptr;
    void (*on_reg_state)(ua_acc_id acc) = nullptr;
    void (*on_reg_started)(ua_acc_id acc, bool renew) = nullptr;
};

struct ua_config {
    unsigned max_calls = 4;
    std::string user_agent = "Tessaro";
    ua_callback cb;
};

struct ua_logging_config {
    unsigned console_level = 4;
    unsigned level = 5;
    std::string log_filename;  // empty: no log file
};

void ua_config_default(ua_config *cfg);
void ua_logging_config_default(ua_logging_config *cfg);
// media_config is declared in media.h (clock 8000, 20 ms, ec tail 200, vad on).
void ua_media_config_default(media_config *cfg);

ua_status ua_create();
ua_status ua_init(const ua_config *cfg, const ua_logging_config *log_cfg, const media_config *media_cfg);
ua_status ua_start();
// Hangs up every call (handlers run), unregisters, closes media; safe when not created.
ua_status ua_destroy();

// --- transport -----------------------------------------------------------

struct ua_transport_config {
    uint16_t port = 5060;
};
void ua_transport_config_default(ua_transport_config *cfg);
// UDP on all local addresses. A port bound elsewhere fails with UA_ERRNO_START + EADDRINUSE.
ua_status ua_transport_create_udp(const ua_transport_config *cfg, int *transport_id);

// --- accounts ------------------------------------------------------------

struct ua_cred_info {
    std::string realm = "*";
    std::string scheme = "Digest";
    std::string username;
    int data_type = 0;  // 0: plain password
    std::string data;
};

struct ua_acc_config {
    std::string id;       // "\"name\"<sip:user@domain>"
    std::string reg_uri;  // "sip:host[:port]"; empty: no registration
    unsigned reg_timeout = 300;  // 0 taken as 300
    ua_cred_info cred;    // one credential
};

struct ua_acc_info {
    ua_acc_id id = UA_INVALID_ID;
    int status = 0;        // last registration result: SIP code or ua_status
    std::string status_text;
    int expires = -1;      // registration expiry granted; <= 0 when not registered
};

void ua_acc_config_default(ua_acc_config *cfg);
ua_status ua_acc_add(const ua_acc_config *cfg, bool is_default, ua_acc_id *acc);
ua_status ua_acc_get_info(ua_acc_id acc, ua_acc_info *info);
// Points the account's identity at caller-owned text without copying and
// without the stack's lock; used around one outgoing call.
ua_status ua_acc_set_id(ua_acc_id acc, const char *id);

// --- calls ---------------------------------------------------------------

enum ua_call_state {
    UA_CALL_STATE_NULL = 0,
    UA_CALL_STATE_CALLING = 1,
    UA_CALL_STATE_INCOMING = 2,
    UA_CALL_STATE_EARLY = 3,
    UA_CALL_STATE_CONNECTING = 4,
    UA_CALL_STATE_CONFIRMED = 5,
    UA_CALL_STATE_DISCONNECTED = 6,
};

enum ua_call_media_status {
    UA_CALL_MEDIA_NONE = 0,
    UA_CALL_MEDIA_ACTIVE = 1,
    UA_CALL_MEDIA_LOCAL_HOLD = 2,
    UA_CALL_MEDIA_REMOTE_HOLD = 3,
    UA_CALL_MEDIA_ERROR = 4,
};

constexpr int UA_MAX_CALL_MEDIA = 4;

struct ua_call_media_info {
    int type = 0;  // 0 audio
    ua_call_media_status status = UA_CALL_MEDIA_NONE;
    int conf_slot = -1;
};

struct ua_call_info {
    ua_call_id id = UA_INVALID_ID;
    ua_acc_id acc_id = UA_INVALID_ID;
    ua_call_state state = UA_CALL_STATE_NULL;
    char state_text[16] = {0};     // "CALLING", ..., "DISCONNCTD"
    char remote_info[128] = {0};   // From of an incoming INVITE, To of an outgoing one
    int last_status = 0;           // last SIP status code
    ua_call_media_status media_status = UA_CALL_MEDIA_NONE;
    int conf_slot = -1;
    unsigned media_cnt = 0;
    ua_call_media_info media[UA_MAX_CALL_MEDIA];
};

struct ua_msg_data {
    std::string content_type;  // "application/dtmf-relay"
    std::string msg_body;
};
void ua_msg_data_init(ua_msg_data *msg);

enum : unsigned { UA_CALL_UNHOLD = 1 };

ua_status ua_call_make_call(ua_acc_id acc, const char *dst_uri, ua_call_id *call);
// code 180 (early) or 200 (answer); media completes inside the call.
ua_status ua_call_answer(ua_call_id call, unsigned code);
ua_status ua_call_hangup(ua_call_id call, unsigned code);
void ua_call_hangup_all();
ua_status ua_call_xfer(ua_call_id call, const char *target);
ua_status ua_call_set_hold(ua_call_id call);
ua_status ua_call_reinvite(ua_call_id call, unsigned options);
// INFO only. A call's INFOs go one at a time, in order: one given while
// another awaits its final answer is queued behind it (UA_SUCCESS). A refused
// one, or one that cannot be sent, drops those queued; so does the call's end.
ua_status ua_call_send_request(ua_call_id call, const char *method, const ua_msg_data *msg);
ua_status ua_call_dial_dtmf(ua_call_id call, const char *digits);
ua_status ua_call_get_info(ua_call_id call, ua_call_info *info);
ua_status ua_call_set_user_data(ua_call_id call, void *data);
void *ua_call_get_user_data(ua_call_id call);
bool ua_call_is_active(ua_call_id call);

// --- the stack's lock ----------------------------------------------------

// Takes the loop lock, the one every handler runs under, for the calling
// thread unless it already runs inside the loop (a handler) or holds the
// lock; nests. A short block of ua_* calls under it sees no event in
// between (a call cannot end halfway through).
class ua_lock {
public:
    ua_lock();
    ~ua_lock();
    ua_lock(const ua_lock &) = delete;
    ua_lock &operator=(const ua_lock &) = delete;

private:
    bool taken_;
};

// --- threads -------------------------------------------------------------

bool ua_thread_is_registered();
ua_status ua_thread_register();

// --- pools (arena for per-call records) ----------------------------------

struct ua_pool;
ua_pool *ua_pool_create(const char *name, size_t initial, size_t increment);
void *ua_pool_zalloc(ua_pool *pool, size_t size);
void ua_pool_release(ua_pool *pool);

#endif
