// The codec table (ids, payload types, priorities) and the codec engines:
// G.711 and L16 here, GSM 06.10 over libgsm, G.729 Annex A over bcg729 and
// G.723.1 over libavcodec.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
#include <gsm.h>
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include "engine/stack/media_internal.h"
#include "engine/stack/ua.h"

// --- G.711 and the level meter -------------------------------------------

namespace {
// Added to the magnitude before the segment is picked, so that even a zero sample has its top bit
// at bit 7. ULAW_CLIP is 32767 less this bias, which keeps the biased sum within 15 bits.
constexpr int ULAW_BIAS = 0x84;
constexpr int ULAW_CLIP = 32635;

// For a biased magnitude this is the position of the top set bit less 7: 1132 >> 7 is 8, which
// takes three halvings to reach 1, so the segment is 3. The cap of 7 keeps the result within the
// three exponent bits.
int top_segment(int v) {  // index of the 8-step segment holding v >> 7
    int seg = 0;
    for (v >>= 7; v > 1 && seg < 7; v >>= 1) seg++;
    return seg;
}
}  // namespace

// Packs sign, 3-bit exponent and 4-bit mantissa, then inverts all bits. Sample 1000 becomes 1132
// with the bias, giving exponent 3, mantissa 1 and code 0xCE, which g711_ulaw_to_linear turns back
// into 988.
uint8_t g711_linear_to_ulaw(int16_t sample) {
    // Widened to int so that negating -32768 does not overflow; the clip then brings it into
    // range.
    int s = sample;
    int sign = 0;
    if (s < 0) {
        s = -s;
        sign = 0x80;
    }
    if (s > ULAW_CLIP) s = ULAW_CLIP;
    s += ULAW_BIAS;
    int exponent = top_segment(s);
    int mantissa = (s >> (exponent + 3)) & 0x0F;
    return uint8_t(~(sign | (exponent << 4) | mantissa));
}

// Undoes the inversion, rebuilds the biased magnitude and takes the bias off last. For 0xCE the
// fields are 0x31: (8 + 132) << 3 is 1120, and less 132 that is 988.
int16_t g711_ulaw_to_linear(uint8_t code) {
    int u = ~code & 0xFF;
    int t = ((u & 0x0F) << 3) + ULAW_BIAS;
    t <<= (u & 0x70) >> 4;
    return int16_t((u & 0x80) ? (ULAW_BIAS - t) : (t - ULAW_BIAS));
}

// Works on the upper 13 bits of the sample. 1000 >> 3 is 125, which falls in segment 2 with low
// bits 15; 0x2F ^ 0xD5 gives 0xFA, and g711_alaw_to_linear returns 1008 for it.
uint8_t g711_linear_to_alaw(int16_t sample) {
    static const int seg_end[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int pcm = sample >> 3;
    int mask;
    if (pcm >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        // Maps -1..-4096 onto 0..4095, so the lowest sample still fits the last entry of seg_end.
        pcm = -pcm - 1;
    }
    int seg = 0;
    while (seg < 8 && pcm > seg_end[seg]) seg++;
    if (seg >= 8) return uint8_t(0x7F ^ mask);
    int aval = seg << 4;
    // The first two segments share one step size, hence the same shift by 1; from segment 2 on the
    // step doubles each time.
    aval |= (seg < 2) ? (pcm >> 1) & 0x0F : (pcm >> seg) & 0x0F;
    return uint8_t(aval ^ mask);
}

int16_t g711_alaw_to_linear(uint8_t code) {
    int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    // Segment 0 has no implied leading bit, so only half a step (8) is added to land mid-interval.
    // The other segments add that half step plus the implied 0x100 before scaling.
    if (seg == 0) {
        t += 8;
    } else {
        t += 0x108;
        t <<= seg - 1;
    }
    return int16_t((a & 0x80) ? t : -t);
}

// Uses the mu-law code of the mean magnitude as a roughly logarithmic meter, scaled to 0..255. A
// mean of 1000 encodes to 0xCE, which inverts to 49 and yields 98. An empty frame reads 0, which
// also avoids dividing by zero.
unsigned media_signal_level(const int16_t *frame, size_t count) {
    if (count == 0) return 0;
    long sum = 0;
    for (size_t i = 0; i < count; i++) sum += frame[i] < 0 ? -long(frame[i]) : long(frame[i]);
    // A frame full of -32768 averages 32768, which would turn negative in the int16_t cast below.
    long avg = std::min(32767L, sum / long(count));
    unsigned level = (g711_linear_to_ulaw(int16_t(avg)) ^ 0xFF) & 0x7F;  // 0..127
    return level * 255 / 127;
}

// --- codec table ---------------------------------------------------------

namespace {

constexpr int DEFAULT_PRIORITY = 128;

std::vector<media_codec_info> default_table() {
    return {
        {"PCMU/8000/1", "PCMU", 0, 8000, 1, 20, DEFAULT_PRIORITY, ""},
        {"PCMA/8000/1", "PCMA", 8, 8000, 1, 20, DEFAULT_PRIORITY, ""},
        {"GSM/8000/1", "GSM", 3, 8000, 1, 20, DEFAULT_PRIORITY, ""},
        {"L16/8000/1", "L16", MEDIA_L16_PT, 8000, 1, 20, DEFAULT_PRIORITY, ""},
        {"G729/8000/1", "G729", 18, 8000, 1, 20, DEFAULT_PRIORITY, "annexb=no"},
        {"G723/8000/1", "G723", 4, 8000, 1, 30, DEFAULT_PRIORITY, "annexa=no"},
    };
}

// Guards g_codecs; the functions that read or change the table hold it while they do so.
std::mutex g_codec_lock;
std::vector<media_codec_info> g_codecs = default_table();

// Compares without regard to case. An empty prefix matches every id. The casts to unsigned char
// matter because tolower is undefined for negative char values.
bool id_has_prefix(const std::string &id, const char *prefix) {
    size_t n = std::strlen(prefix);
    if (n > id.size()) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(id[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

}  // namespace

// Discards every priority set through ua_codec_set_priority.
void codec_table_reset() {
    std::lock_guard<std::mutex> g(g_codec_lock);
    g_codecs = default_table();
}

// Returns copies, so callers can use the list without the lock, and later priority changes do not
// show in it. Entries with priority 0 are left out.
std::vector<media_codec_info> media_codecs() {
    std::vector<media_codec_info> out;
    {
        std::lock_guard<std::mutex> g(g_codec_lock);
        for (const auto &c : g_codecs)
            if (c.priority > 0) out.push_back(c);
    }
    // Stable, so codecs of equal priority keep their table order; with the defaults PCMU comes
    // first.
    std::stable_sort(out.begin(), out.end(),
                     [](const media_codec_info &a, const media_codec_info &b) { return a.priority > b.priority; });
    return out;
}

// Applies to every id that starts with the given text: "G72" changes both G729 and G723. Priority
// 0 hides a codec from media_codecs but keeps its entry, so a later call can bring it back.
media_status ua_codec_set_priority(const char *id, int priority) {
    if (!id || priority < 0 || priority > 255) return UA_EINVAL;
    std::lock_guard<std::mutex> g(g_codec_lock);
    bool found = false;
    for (auto &c : g_codecs) {
        if (id_has_prefix(c.id, id)) {
            c.priority = priority;
            found = true;
        }
    }
    return found ? UA_SUCCESS : UA_ENOTFOUND;
}

// --- codec engines -------------------------------------------------------

namespace {

// G.711 and L16 have no frames of their own: 10 ms lets any ptime fit.
constexpr unsigned SAMPLE_CODEC_FRAME = 80;

struct g711_codec : media_codec {
    explicit g711_codec(bool ulaw) : ulaw(ulaw) {}
    unsigned frame_samples() const override { return SAMPLE_CODEC_FRAME; }
    size_t encode(const int16_t *pcm, uint8_t *out) override {
        for (unsigned i = 0; i < SAMPLE_CODEC_FRAME; i++)
            out[i] = ulaw ? g711_linear_to_ulaw(pcm[i]) : g711_linear_to_alaw(pcm[i]);
        return SAMPLE_CODEC_FRAME;
    }
    size_t samples_in(const uint8_t *, size_t len) const override { return len; }
    size_t decode(const uint8_t *p, size_t len, int16_t *pcm, size_t max) override {
        // Input beyond the room in pcm is dropped; the return value tells how many samples were
        // written.
        size_t n = std::min(len, max);
        for (size_t i = 0; i < n; i++) pcm[i] = ulaw ? g711_ulaw_to_linear(p[i]) : g711_alaw_to_linear(p[i]);
        return n;
    }
    bool ulaw;
};

// 16-bit linear, network byte order.
struct l16_codec : media_codec {
    unsigned frame_samples() const override { return SAMPLE_CODEC_FRAME; }
    size_t encode(const int16_t *pcm, uint8_t *out) override {
        for (unsigned i = 0; i < SAMPLE_CODEC_FRAME; i++) {
            // Going through unsigned makes the shift and the byte split well defined for negative
            // samples.
            auto v = uint16_t(pcm[i]);
            out[2 * i] = uint8_t(v >> 8);
            out[2 * i + 1] = uint8_t(v);
        }
        return 2 * SAMPLE_CODEC_FRAME;
    }
    size_t samples_in(const uint8_t *, size_t len) const override { return len / 2; }
    size_t decode(const uint8_t *p, size_t len, int16_t *pcm, size_t max) override {
        // An odd trailing byte is ignored, as it is in samples_in.
        size_t n = std::min(len / 2, max);
        for (size_t i = 0; i < n; i++) pcm[i] = int16_t(uint16_t(p[2 * i] << 8 | p[2 * i + 1]));
        return n;
    }
};

constexpr size_t GSM_FRAME_BYTES = 33;

// Encoder and decoder each carry state from one frame to the next, so an instance belongs to one
// stream and its frames must be passed in order.
struct gsm_codec : media_codec {
    gsm_codec() : enc(gsm_create()), dec(gsm_create()) {}
    ~gsm_codec() override {
        if (enc) gsm_destroy(enc);
        if (dec) gsm_destroy(dec);
    }
    unsigned frame_samples() const override { return MEDIA_SAMPLES_PER_FRAME; }
    size_t encode(const int16_t *pcm, uint8_t *out) override {
        // gsm_encode takes a non-const pointer, so it gets a copy of the caller's samples.
        gsm_signal in[MEDIA_SAMPLES_PER_FRAME];
        std::memcpy(in, pcm, sizeof(in));
        gsm_encode(enc, in, out);
        return GSM_FRAME_BYTES;
    }
    size_t samples_in(const uint8_t *, size_t len) const override {
        // Divides first so that only whole frames count: 65 bytes hold one.
        return len / GSM_FRAME_BYTES * MEDIA_SAMPLES_PER_FRAME;
    }
    size_t decode(const uint8_t *p, size_t len, int16_t *pcm, size_t max) override {
        size_t n = 0;
        for (size_t off = 0; off + GSM_FRAME_BYTES <= len && n + MEDIA_SAMPLES_PER_FRAME <= max;
             off += GSM_FRAME_BYTES) {
            gsm_byte frame[GSM_FRAME_BYTES];
            std::memcpy(frame, p + off, GSM_FRAME_BYTES);
            // A refused frame becomes silence of the same length, so the audio after it keeps its
            // place in time.
            if (gsm_decode(dec, frame, pcm + n) != 0) std::memset(pcm + n, 0, MEDIA_SAMPLES_PER_FRAME * 2);
            n += MEDIA_SAMPLES_PER_FRAME;
        }
        return n;
    }
    gsm enc;
    gsm dec;
};

constexpr unsigned G729_SAMPLES = 80;
constexpr size_t G729_FRAME_BYTES = 10;
constexpr size_t G729_SID_BYTES = 2;

struct g729_codec : media_codec {
    // The 0 leaves voice activity detection off, in keeping with annexb=no in the table.
    g729_codec() : enc(initBcg729EncoderChannel(0)), dec(initBcg729DecoderChannel()) {}
    ~g729_codec() override {
        if (enc) closeBcg729EncoderChannel(enc);
        if (dec) closeBcg729DecoderChannel(dec);
    }
    unsigned frame_samples() const override { return G729_SAMPLES; }
    size_t encode(const int16_t *pcm, uint8_t *out) override {
        uint8_t len = 0;
        bcg729Encoder(enc, pcm, out, &len);
        return len;
    }
    size_t samples_in(const uint8_t *, size_t len) const override {
        // A two-byte remainder counts as one comfort noise frame: 22 bytes are two speech frames
        // and one such frame, 240 samples.
        return (len / G729_FRAME_BYTES + (len % G729_FRAME_BYTES == G729_SID_BYTES ? 1 : 0)) * G729_SAMPLES;
    }
    size_t decode(const uint8_t *p, size_t len, int16_t *pcm, size_t max) override {
        size_t n = 0, off = 0;
        while (n + G729_SAMPLES <= max && off < len) {
            size_t left = len - off;
            if (left >= G729_FRAME_BYTES) {
                bcg729Decoder(dec, p + off, G729_FRAME_BYTES, 0, 0, 0, pcm + n);
                off += G729_FRAME_BYTES;
            } else if (left == G729_SID_BYTES) {
                // The second flag marks a comfort noise frame; it is accepted only as the end of a
                // payload.
                bcg729Decoder(dec, p + off, G729_SID_BYTES, 0, 1, 0, pcm + n);
                off += G729_SID_BYTES;
            } else {
                // A tail of any other length cannot be split into frames and is dropped.
                break;
            }
            n += G729_SAMPLES;
        }
        return n;
    }
    bcg729EncoderChannelContextStruct *enc;
    bcg729DecoderChannelContextStruct *dec;
};

constexpr unsigned G723_SAMPLES = 240;

// Frame size from the two low bits of a G.723.1 frame's first byte.
size_t g723_frame_bytes(uint8_t first) {
    static const size_t sizes[4] = {24, 20, 4, 1};
    return sizes[first & 3];
}

struct g723_codec : media_codec {
    // Every early return leaves ok false, and media_codec_create then discards the object. The
    // destructor copes with a half-built one, since the libav free functions accept null pointers.
    g723_codec() {
        // This setting is process-wide and affects all libav logging, not just this codec.
        av_log_set_level(AV_LOG_ERROR);
        const AVCodec *e = avcodec_find_encoder(AV_CODEC_ID_G723_1);
        const AVCodec *d = avcodec_find_decoder(AV_CODEC_ID_G723_1);
        if (!e || !d) return;
        enc = avcodec_alloc_context3(e);
        dec = avcodec_alloc_context3(d);
        frame = av_frame_alloc();
        pkt = av_packet_alloc();
        if (!enc || !dec || !frame || !pkt) return;
        enc->sample_rate = int(MEDIA_CLOCK_RATE);
        enc->sample_fmt = AV_SAMPLE_FMT_S16;
        // The 6.3 kbit/s rate, whose frames take 24 bytes.
        enc->bit_rate = 6300;
        av_channel_layout_default(&enc->ch_layout, 1);
        dec->sample_rate = int(MEDIA_CLOCK_RATE);
        av_channel_layout_default(&dec->ch_layout, 1);
        ok = avcodec_open2(enc, e, nullptr) == 0 && avcodec_open2(dec, d, nullptr) == 0;
    }
    ~g723_codec() override {
        avcodec_free_context(&enc);
        avcodec_free_context(&dec);
        av_frame_free(&frame);
        av_packet_free(&pkt);
    }
    unsigned frame_samples() const override { return G723_SAMPLES; }
    size_t samples_in(const uint8_t *p, size_t len) const override {
        size_t n = 0;
        // Ends for any input, because the smallest frame size is 1.
        for (size_t off = 0; off < len; off += g723_frame_bytes(p[off])) n += G723_SAMPLES;
        return n;
    }
    size_t encode(const int16_t *pcm, uint8_t *out) override {
        av_frame_unref(frame);
        frame->nb_samples = int(G723_SAMPLES);
        frame->format = AV_SAMPLE_FMT_S16;
        frame->sample_rate = int(MEDIA_CLOCK_RATE);
        av_channel_layout_default(&frame->ch_layout, 1);
        // Allocates from the format, sample count and layout, so those must be set first.
        if (av_frame_get_buffer(frame, 0) < 0) return 0;
        std::memcpy(frame->data[0], pcm, G723_SAMPLES * sizeof(int16_t));
        if (avcodec_send_frame(enc, frame) < 0) return 0;
        size_t n = 0;
        // Drains the encoder but keeps only the first packet, and only if it fits the largest
        // frame size, 24. With no packet the result is 0.
        while (avcodec_receive_packet(enc, pkt) == 0) {
            if (n == 0 && pkt->size > 0 && size_t(pkt->size) <= 24) {
                std::memcpy(out, pkt->data, size_t(pkt->size));
                n = size_t(pkt->size);
            }
            av_packet_unref(pkt);
        }
        return n;
    }
    size_t decode(const uint8_t *p, size_t len, int16_t *pcm, size_t max) override {
        size_t n = 0, off = 0;
        while (off < len && n + G723_SAMPLES <= max) {
            size_t fb = g723_frame_bytes(p[off]);
            // A frame cut short by the end of the payload ends decoding; what came before it is
            // kept.
            if (off + fb > len) break;
            size_t produced = 0;
            // One-byte frames carry no speech and skip the decoder, falling through to the silence
            // below. av_new_packet also supplies the zeroed padding that libavcodec requires after
            // the data.
            if (fb > 1 && av_new_packet(pkt, int(fb)) == 0) {
                std::memcpy(pkt->data, p + off, fb);
                if (avcodec_send_packet(dec, pkt) == 0) {
                    while (avcodec_receive_frame(dec, frame) == 0) {
                        // Limits the copy to the room left in pcm, whatever frame size the decoder
                        // reports.
                        size_t got = std::min<size_t>(size_t(frame->nb_samples), max - n - produced);
                        // Mono: packed and planar hold the same bytes.
                        if (frame->format == AV_SAMPLE_FMT_S16 || frame->format == AV_SAMPLE_FMT_S16P)
                            std::memcpy(pcm + n + produced, frame->data[0], got * sizeof(int16_t));
                        else
                            std::memset(pcm + n + produced, 0, got * sizeof(int16_t));
                        produced += got;
                        av_frame_unref(frame);
                    }
                }
                av_packet_unref(pkt);
            }
            if (produced == 0) {  // untransmitted or refused frame: silence
                std::memset(pcm + n, 0, G723_SAMPLES * sizeof(int16_t));
                produced = G723_SAMPLES;
            }
            n += produced;
            off += fb;
        }
        return n;
    }
    AVCodecContext *enc = nullptr;
    AVCodecContext *dec = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *pkt = nullptr;
    bool ok = false;
};

// Equal length plus a matching prefix amounts to equality without regard to case.
bool same_name(const std::string &a, const char *b) {
    return a.size() == std::strlen(b) && id_has_prefix(a, b);
}

}  // namespace

// Takes the bare encoding name, not a table id: "pcmu" works, "PCMU/8000/1" gives null. Null also
// comes back when a codec library could not set up its state, so callers must check.
std::unique_ptr<media_codec> media_codec_create(const std::string &encoding) {
    if (same_name(encoding, "PCMU")) return std::make_unique<g711_codec>(true);
    if (same_name(encoding, "PCMA")) return std::make_unique<g711_codec>(false);
    if (same_name(encoding, "L16")) return std::make_unique<l16_codec>();
    if (same_name(encoding, "GSM")) {
        auto c = std::make_unique<gsm_codec>();
        return c->enc && c->dec ? std::move(c) : nullptr;
    }
    if (same_name(encoding, "G729")) {
        auto c = std::make_unique<g729_codec>();
        return c->enc && c->dec ? std::move(c) : nullptr;
    }
    if (same_name(encoding, "G723")) {
        auto c = std::make_unique<g723_codec>();
        return c->ok ? std::move(c) : nullptr;
    }
    return nullptr;
}
