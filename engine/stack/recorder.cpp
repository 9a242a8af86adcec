// WAV recorders: 8000 Hz, mono, 16-bit PCM through libsndfile. The header
// is kept current while recording and is final once the recorder is
// destroyed.
#include <sndfile.h>
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "engine/stack/media_internal.h"
#include "engine/stack/ua.h"

namespace {

constexpr int MAX_RECORDERS = 32;
constexpr size_t WAV_HEADER_BYTES = 44;

struct wav_recorder : media_port {
    SNDFILE *sf = nullptr;
    long max_data = 0;  // bytes of samples; 0 unlimited
    long written = 0;

    ~wav_recorder() override {
        if (sf) sf_close(sf);
    }
    bool get_frame(int16_t *) override { return false; }
    void put_frame(const int16_t *frame) override {
        long bytes = long(MEDIA_SAMPLES_PER_FRAME * sizeof(int16_t));
        if (!sf || (max_data > 0 && written + bytes > max_data)) return;
        sf_write_short(sf, frame, MEDIA_SAMPLES_PER_FRAME);
        written += bytes;
    }
};

struct recorder_entry {
    wav_recorder *port = nullptr;
    int slot = -1;
};

std::mutex g_recorders_lock;
recorder_entry g_recorders[MAX_RECORDERS];

bool has_wav_ending(const char *name) {
    size_t n = std::strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ".wav") == 0;
}

bool valid_id(ua_recorder_id id) { return id >= 0 && id < MAX_RECORDERS && g_recorders[id].port; }

}  // namespace

media_status ua_recorder_create(const char *filename, unsigned enc_type, void *enc_param, long max_size,
                                unsigned options, ua_recorder_id *id) {
    (void)enc_type;  // PCM is the only encoding of a WAV recording
    (void)enc_param;
    (void)options;
    if (!filename || !*filename || !id || max_size < 0) return UA_EINVAL;
    if (!has_wav_ending(filename)) return UA_ENOTSUP;
    if (!media_is_initialised()) return UA_EINVALIDOP;

    std::lock_guard<std::mutex> g(g_recorders_lock);
    int free_id = -1;
    for (int i = 0; i < MAX_RECORDERS && free_id < 0; i++)
        if (!g_recorders[i].port) free_id = i;
    if (free_id < 0) return UA_ETOOMANY;

    SF_INFO info{};
    info.samplerate = int(MEDIA_CLOCK_RATE);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    errno = 0;
    SNDFILE *sf = sf_open(filename, SFM_WRITE, &info);
    if (!sf) return ua_status_from_errno(errno ? errno : EACCES);
    // A reader of the file while it grows sees a consistent header.
    sf_command(sf, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);

    auto *port = new wav_recorder();
    port->sf = sf;
    if (max_size > 0) port->max_data = max_size > long(WAV_HEADER_BYTES) ? max_size - long(WAV_HEADER_BYTES) : 1;
    int slot = -1;
    media_status st = ua_conf_add_port(port, &slot);
    if (st != UA_SUCCESS) {
        delete port;
        return st;
    }
    g_recorders[free_id] = {port, slot};
    *id = free_id;
    return UA_SUCCESS;
}

int ua_recorder_get_conf_port(ua_recorder_id id) {
    std::lock_guard<std::mutex> g(g_recorders_lock);
    return valid_id(id) ? g_recorders[id].slot : UA_INVALID_ID;
}

media_status ua_recorder_destroy(ua_recorder_id id) {
    wav_recorder *port = nullptr;
    {
        std::lock_guard<std::mutex> g(g_recorders_lock);
        if (!valid_id(id)) return UA_EINVAL;
        port = g_recorders[id].port;
        g_recorders[id] = recorder_entry();
    }
    // Out of the bridge first, then the file is closed with its final header.
    return media_port_destroy(port);
}

void recorder_destroy_all() {
    for (int i = 0; i < MAX_RECORDERS; i++) ua_recorder_destroy(i);
}
