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

media_port_table<wav_recorder, MAX_RECORDERS> g_recorders;

bool has_wav_ending(const char *name) {
    size_t n = std::strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ".wav") == 0;
}

}  // namespace

media_status ua_recorder_create(const char *filename, unsigned enc_type, void *enc_param, long max_size,
                                unsigned options, ua_recorder_id *id) {
    (void)enc_type;  // PCM is the only encoding of a WAV recording
    (void)enc_param;
    (void)options;
    if (!filename || !*filename || !id || max_size < 0) return UA_EINVAL;
    if (!has_wav_ending(filename)) return UA_ENOTSUP;
    if (!media_is_initialised()) return UA_EINVALIDOP;

    std::lock_guard<std::mutex> g(g_recorders.lock);
    int free_id = g_recorders.free_id();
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
    return g_recorders.add(free_id, port, id);
}

int ua_recorder_get_conf_port(ua_recorder_id id) { return g_recorders.slot(id); }

media_status ua_recorder_destroy(ua_recorder_id id) { return g_recorders.destroy(id); }

void recorder_destroy_all() { g_recorders.destroy_all(); }
