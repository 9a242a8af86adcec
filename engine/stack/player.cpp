// WAV file players: the whole file decoded once (libsndfile, any rate or
// channel count, brought to 8000 Hz mono) and played frame by frame, looping
// unless asked not to.
#include <sndfile.h>
#include <speex/speex_resampler.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "engine/stack/media_internal.h"
#include "engine/stack/ua.h"

namespace {

// Decodes a sound file fully into memory when the player is created, so the bridge's clock later
// only copies samples and touches no file. ua_player_create loads the samples before it takes the
// table lock, then picks an id and puts the finished port on the bridge, after which get_frame
// moves the position. Later calls reach the player by its id through the shared port table.
constexpr int MAX_PLAYERS = 32;
// Longest file a player takes: one hour at 8000 Hz.
constexpr sf_count_t MAX_SAMPLES = sf_count_t(3600) * MEDIA_CLOCK_RATE;

struct wav_player : media_port {
    std::vector<int16_t> samples;
    size_t pos = 0;
    bool loop = true;

    bool get_frame(int16_t *frame) override {
        // The empty test also guards the wrap below: a looping player without samples would go
        // back to position 0 and read past the end.
        if (samples.empty() || (!loop && pos >= samples.size())) return false;
        for (unsigned i = 0; i < MEDIA_SAMPLES_PER_FRAME; i++) {
            if (pos >= samples.size()) {
                if (!loop) {
                    // A 200-sample file without looping gives 160 samples, then 40 followed by 120
                    // zeros, then false. With looping, the second frame takes the last 40 samples
                    // and the first 120 again.
                    std::memset(frame + i, 0, (MEDIA_SAMPLES_PER_FRAME - i) * sizeof(int16_t));
                    return true;
                }
                pos = 0;
            }
            frame[i] = samples[pos++];
        }
        return true;
    }
    void put_frame(const int16_t *) override {}
};

media_port_table<wav_player, MAX_PLAYERS> g_players;

media_status load_wav(const char *filename, std::vector<int16_t> *out) {
    SF_INFO info{};
    SNDFILE *sf = sf_open(filename, SFM_READ, &info);
    if (!sf) return UA_ENOTSUP;
    media_status st = UA_SUCCESS;
    if (info.channels <= 0 || info.samplerate <= 0) {
        st = UA_ENOTSUP;
    } else if (info.frames > MAX_SAMPLES * info.samplerate / MEDIA_CLOCK_RATE) {
        // The limit is scaled to the file's own rate: at 44100 Hz it is 28800000 * 44100 / 8000 =
        // 158760000 frames, still one hour. The error is returned only after sf_close.
        st = UA_ETOOBIG;
    }
    std::vector<int16_t> mono;
    if (st == UA_SUCCESS) {
        std::vector<int16_t> buf(4096 * size_t(info.channels));
        sf_count_t got;
        while ((got = sf_readf_short(sf, buf.data(), 4096)) > 0) {
            for (sf_count_t f = 0; f < got; f++) {
                int32_t sum = 0;
                for (int c = 0; c < info.channels; c++) sum += buf[size_t(f) * size_t(info.channels) + size_t(c)];
                mono.push_back(int16_t(sum / info.channels));
            }
        }
    }
    sf_close(sf);
    if (st != UA_SUCCESS) return st;
    if (unsigned(info.samplerate) == MEDIA_CLOCK_RATE || mono.empty()) {
        *out = std::move(mono);
        return UA_SUCCESS;
    }
    int err = 0;
    SpeexResamplerState *rs = speex_resampler_init(1, spx_uint32_t(info.samplerate), MEDIA_CLOCK_RATE, 5, &err);
    if (!rs) return UA_ENOTSUP;
    // One second at 44100 Hz gets room for 8000 + 16 samples; out_len then comes back as the
    // number written, and the buffer is cut to it.
    out->assign(mono.size() * MEDIA_CLOCK_RATE / size_t(info.samplerate) + 16, 0);
    spx_uint32_t in_len = spx_uint32_t(mono.size()), out_len = spx_uint32_t(out->size());
    speex_resampler_process_int(rs, 0, mono.data(), &in_len, out->data(), &out_len);
    speex_resampler_destroy(rs);
    out->resize(out_len);
    return UA_SUCCESS;
}

}  // namespace

media_status ua_player_create(const char *filename, unsigned options, ua_player_id *id) {
    if (!filename || !*filename || !id) return UA_EINVAL;
    if (!media_is_initialised()) return UA_EINVALIDOP;
    struct stat st_buf;
    if (stat(filename, &st_buf) != 0 || !S_ISREG(st_buf.st_mode)) return UA_ENOTFOUND;

    auto *port = new wav_player();
    port->loop = (options & UA_PLAYER_NO_LOOP) == 0;
    media_status st = load_wav(filename, &port->samples);
    if (st != UA_SUCCESS) {
        delete port;
        return st;
    }
    // The lock spans finding the free id and filling it, so two callers cannot get the same one.
    std::lock_guard<std::mutex> g(g_players.lock);
    int free_id = g_players.free_id();
    if (free_id < 0) {
        delete port;
        return UA_ETOOMANY;
    }
    return g_players.add(free_id, port, id);
}

int ua_player_get_conf_port(ua_player_id id) { return g_players.slot(id); }

media_status ua_player_destroy(ua_player_id id) { return g_players.destroy(id); }

void player_destroy_all() { g_players.destroy_all(); }
